"""Calibrations from control points, their attributes and their shifts."""

import numpy as np
import pytest

import rowshift
from conftest import EXAMPLES, PARABOLA_POINTS, read_points


def read_table(path):
    """The shift table rowshift-cli fit writes: 512 lines "row,shift"."""
    return np.array([int(line.split(",")[1]) for line in path.read_text().splitlines()])


@pytest.mark.parametrize("example", ["parabola-24bit", "parabola-8bit", "cubic"])
@pytest.mark.parametrize("order", [2, 4])
def test_rounded_shifts_are_the_windows_table(example, order, cli, tmp_path):
    points_file = EXAMPLES / f"{example}.points"
    cli("fit", "--points", points_file, "--order", order, "-o", tmp_path / "table")
    calibration = rowshift.fit_points(read_points(points_file), order=order)
    rounded = np.floor(calibration.shifts(512) + 0.5).astype(int)
    np.testing.assert_array_equal(rounded, read_table(tmp_path / "table"))


def test_attributes_describe_the_fit(calibration):
    assert (calibration.width, calibration.height, calibration.order) == (512, 512, 4)
    assert calibration.basis == "monomial" and calibration.domain is None
    assert calibration.origin == "points" and calibration.trace is None
    np.testing.assert_array_equal(calibration.points, PARABOLA_POINTS)
    assert len(calibration.coefficients) == 5
    slope, intercept = calibration.reference_line
    assert slope == 0 and intercept == 237  # A and B on x = 237
    assert calibration.program.startswith("rowshift ")
    assert calibration.zero_rule == "minimum-rounded"
    with pytest.raises(AttributeError):
        calibration.height = 100
    with pytest.raises(ValueError):
        calibration.coefficients[0] = 0  # read-only, not a copy that pretends


def test_shifts_are_indexed_by_height_from_the_bottom(calibration):
    shifts = calibration.shifts()
    assert shifts.dtype == np.float64 and shifts.shape == (512,)
    # The band bows right at the bottom and top and is straight in the middle:
    # the largest shifts at both ends, the zero near y = 256.
    assert shifts.min() == pytest.approx(0, abs=0.5)
    assert abs(np.argmin(shifts) - 256) < 40
    # The polynomial evaluated from the coefficients at the bottom row.
    c = calibration.coefficients
    assert shifts[0] == pytest.approx(c[0] - calibration.zero_offset, abs=1e-4)
    np.testing.assert_array_equal(calibration.shifts(100), shifts[:100])


def test_calibration_survives_the_points_it_came_from():
    points = PARABOLA_POINTS.copy()
    calibration = rowshift.fit_points(points)
    expected = calibration.shifts().copy()
    points[:] = 0
    del points
    np.testing.assert_array_equal(calibration.shifts(), expected)


def flat_reference_line():
    points = PARABOLA_POINTS.copy()
    points[1, 1] = points[0, 1]  # B at A's height
    return points


def all_at_one_height():
    points = PARABOLA_POINTS.copy()
    points[2:, 1] = 100
    return points


def not_finite():
    points = PARABOLA_POINTS.copy()
    points[3, 0] = np.nan
    return points


@pytest.mark.parametrize(
    "points, arguments, message",
    [
        (PARABOLA_POINTS[:9], {}, "10 x 2 array"),
        (PARABOLA_POINTS, {"order": 7}, "order must be a whole number from 0 to 6, not 7"),
        (PARABOLA_POINTS, {"order": -1}, "order must be a whole number from 0 to 6, not -1"),
        (PARABOLA_POINTS, {"height": 0}, "height must be at least 1 row"),
        (flat_reference_line(), {}, "A and B"),
        (all_at_one_height(), {"order": 2}, "need at least 3 different heights"),
        (not_finite(), {}, "point 2 is (nan"),
    ],
    ids=["nine points", "order 7", "order -1", "height 0", "A level with B", "one height", "nan"],
)
def test_points_that_allow_no_fit_are_refused(points, arguments, message):
    with pytest.raises(ValueError, match=None) as error:
        rowshift.fit_points(points, **arguments)
    assert message in str(error.value)
