"""Calibrations from control points, their attributes and their shifts."""

import copy
import pickle

import numpy as np
import pytest

import rowshift
from conftest import EXAMPLES, PARABOLA_POINTS, curved_line, read_points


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
        (PARABOLA_POINTS, {"height": 0}, "height must be from 1 to 1048576 rows, not 0"),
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


def test_a_saved_calibration_loads_back_bit_for_bit(calibration, tmp_path):
    path = tmp_path / "parabola.json"
    calibration.save(path)
    loaded = rowshift.Calibration.load(str(path))
    np.testing.assert_array_equal(loaded.shifts(), calibration.shifts())
    np.testing.assert_array_equal(loaded.coefficients, calibration.coefficients)
    np.testing.assert_array_equal(loaded.points, calibration.points)
    assert loaded.to_json() == calibration.to_json() == path.read_text()
    assert rowshift.Calibration.from_json(path.read_text()).zero_offset == calibration.zero_offset


def edited(calibration, old, new):
    text = calibration.to_json()
    assert old in text
    return text.replace(old, new)


@pytest.mark.parametrize(
    "edit, message",
    [
        (("rowshift-calibration", "something-else"), 'field "format"'),
        (('"order": 4', '"order": 3'), 'field "deviation.coefficients"'),
        (('"height": 512', '"height": "512"'), 'field "height"'),
        (('"version": 1', '"version": 4'), 'field "version"'),
    ],
    ids=["format", "coefficient count", "height as text", "version 4"],
)
def test_malformed_calibrations_are_refused_naming_the_field(edit, message, calibration, tmp_path):
    path = tmp_path / "bad.json"
    path.write_text(edited(calibration, *edit))
    with pytest.raises(ValueError) as raised:
        rowshift.Calibration.load(path)
    assert message in str(raised.value) and "bad.json" in str(raised.value)
    with pytest.raises(ValueError):
        rowshift.Calibration.from_json(path.read_text())


def test_files_that_cannot_be_read_or_written_raise_oserror(calibration, tmp_path):
    with pytest.raises(FileNotFoundError, match="missing.json"):
        rowshift.Calibration.load(tmp_path / "missing.json")
    with pytest.raises(OSError):
        rowshift.Calibration.load(tmp_path)
    with pytest.raises(OSError, match="no-such-folder"):
        calibration.save(tmp_path / "no-such-folder" / "c.json")


def from_points():
    return rowshift.fit_points(PARABOLA_POINTS, order=4)


def from_a_trace():
    return rowshift.find(curved_line()[0])[0]


def from_parts():
    # A negative zero is the one number the JSON document does not keep.
    return rowshift.Calibration(
        [12.5, -0.0, 3e-4, -1e-7],
        height=300,
        width=200,
        basis="legendre",
        domain=(-0.5, 299.5),
        reference_line=(0.01, 80.1),
        zero_offset=-0.0,
    )


def from_parts_held_and_transposed():
    return rowshift.Calibration(
        [12.5, -0.3, 3e-3],
        height=300,
        width=200,
        measured_rows=(40, 250),
        extrapolation="hold",
        transposed=True,
    )


def same_bits(a, b):
    return np.asarray(a).tobytes() == np.asarray(b).tobytes()


@pytest.mark.parametrize(
    "make", [from_points, from_a_trace, from_parts, from_parts_held_and_transposed])
def test_a_calibration_pickles_and_copies_bit_for_bit(make):
    original = make()
    copies = [pickle.loads(pickle.dumps(original, p)) for p in (2, pickle.HIGHEST_PROTOCOL)]
    copies += [copy.copy(original), copy.deepcopy(original)]
    for other in copies:
        assert type(other) is rowshift.Calibration
        assert other.to_json() == original.to_json()
        assert same_bits(other.coefficients, original.coefficients)
        assert same_bits(other.shifts(), original.shifts())
        assert same_bits(other.zero_offset, original.zero_offset)
        assert other.reference_line == original.reference_line
        assert other.measured_rows == original.measured_rows
        assert other.extrapolation == original.extrapolation
        assert other.transposed == original.transposed
        if original.points is not None:
            assert same_bits(other.points, original.points)
        if original.trace is not None:
            assert all(same_bits(other.trace[k], original.trace[k]) for k in ("y", "x", "used"))


def test_built_from_its_parts_it_is_the_fitted_calibration():
    fitted = from_points()
    built = rowshift.Calibration(
        fitted.coefficients,
        order=4,
        height=512,
        width=512,
        arithmetic="single",
        zero_rule="minimum-rounded",
        reference_line=fitted.reference_line,
        points=fitted.points,
    )
    # The zero offset comes from the rule, as the fit's did.
    assert built.zero_offset == fitted.zero_offset
    assert same_bits(built.shifts(), fitted.shifts())
    assert built.origin == "points" and built.program == fitted.program


def test_built_held_beyond_its_measured_rows():
    held = from_parts_held_and_transposed()
    assert (held.measured_rows, held.extrapolation, held.transposed) == ((40, 250), "hold", True)
    shifts = held.shifts()  # by height from the bottom
    assert np.all(shifts[:40] == shifts[40]) and np.all(shifts[251:] == shifts[250])
    assert shifts[40:251].std() > 0
    # Zeroed on the held deviations: no shift to the right.
    assert shifts.min() == 0
    free = rowshift.Calibration([12.5, -0.3, 3e-3], height=300, width=200)
    assert (free.measured_rows, free.extrapolation, free.transposed) == (None, "polynomial", False)


@pytest.mark.parametrize(
    "arguments, message",
    [
        ({"coefficients": [1.0, np.inf]}, "coefficients[1] must be a finite number, not inf"),
        ({"order": 1}, "order 1 needs 2 coefficients, not 3"),
        ({"coefficients": []}, "coefficients: a polynomial needs at least one"),
        ({"basis": "chebyshev"}, 'basis must be "monomial" or "legendre", not "chebyshev"'),
        ({"basis": "legendre", "domain": (5, 1)}, 'field "deviation.domain"'),
        ({"height": 0}, "height must be from 1 to 1048576 rows, not 0"),
        ({"zero_rule": "median"}, 'zero_rule must be "minimum", "minimum-rounded" or "none"'),
        ({"coefficients": [1e308, 1e308, 1e308]}, "not a finite number"),
        ({"points": PARABOLA_POINTS, "trace": {"y": [1.0], "x": [2.0]}}, "not both"),
        ({"extrapolation": "clamp"}, 'extrapolation must be "polynomial" or "hold", not "clamp"'),
        ({"extrapolation": "hold"}, 'extrapolation "hold" needs measured_rows'),
        ({"measured_rows": (50, 10)}, "measured_rows (50, 10) are in the wrong order"),
    ],
    ids=["inf", "order", "none", "basis", "domain", "height", "zero rule", "overflow", "origin",
         "extrapolation", "hold without rows", "rows order"],
)
def test_parts_that_make_no_calibration_are_refused(arguments, message):
    parts = {"coefficients": [1.0, 0.5, 0.01], "height": 64, "width": 32, **arguments}
    with pytest.raises(ValueError) as raised:
        rowshift.Calibration(parts.pop("coefficients"), **parts)
    assert message in str(raised.value)
