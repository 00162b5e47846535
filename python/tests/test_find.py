"""find(): the curvature measured in a frame, as rowshift-cli find measures it."""

import numpy as np
import pytest

import rowshift
from conftest import curved_line, random_frames


def true_shifts(centre):
    return centre - centre.min()


@pytest.mark.parametrize("dtype", ["uint16", "int32", "float32"])
def test_found_shifts_follow_the_true_curvature(dtype):
    frame, centre = curved_line()
    calibration, report = rowshift.find(frame.astype(dtype))
    shifts = calibration.shifts()
    rms = np.sqrt(np.mean((shifts - true_shifts(centre)) ** 2))
    assert rms < 0.05
    assert calibration.origin == "trace" and calibration.height == 256
    # The report is find --json's, and its shifts are the calibration's.
    for key in ("shifts", "trace", "order", "recommendedOrder", "rms", "fwhm"):
        assert key in report
    np.testing.assert_array_equal(np.array(report["shifts"]), shifts)
    assert report["fwhm"]["linear"] < report["fwhm"]["before"]


def test_straightened_by_its_own_calibration():
    frame, _ = curved_line(background=0)
    calibration, _ = rowshift.find(frame)
    signal = rowshift.apply(frame, calibration, shift="linear")
    x = np.arange(frame.shape[1])
    centroids = (signal * x).sum(axis=1) / signal.sum(axis=1)
    assert np.ptp(centroids) < 0.1


def test_a_dark_feature_is_found_with_auto():
    frame, centre = curved_line()
    dark = (frame.max() + 10 - frame).astype(np.float32)
    calibration, report = rowshift.find(dark, feature="auto")
    assert report["feature"] == "dark"
    assert np.sqrt(np.mean((calibration.shifts() - true_shifts(centre)) ** 2)) < 0.05


def test_options_reach_the_finder():
    frame, _ = curved_line()
    calibration, report = rowshift.find(frame, columns=(40, 120), rows=(20, 230), bin=4, order=2)
    assert calibration.order == 2 and report["bin"] == 4
    assert calibration.domain[0] >= 20 and calibration.domain[1] <= 230


@pytest.mark.parametrize(
    "frame, arguments, error",
    [
        (random_frames("float32", (256, 160)) * 0 + 100, {}, ValueError),
        (curved_line()[0], {"columns": (100, 400)}, ValueError),
        (curved_line()[0], {"feature": "bright-ish"}, ValueError),
        (curved_line()[0][None], {}, ValueError),
        (curved_line()[0].astype(np.float64), {}, TypeError),
    ],
    ids=["flat", "columns beyond the frame", "feature", "a stack", "float64"],
)
def test_frames_without_a_feature_and_bad_options_are_refused(frame, arguments, error):
    with pytest.raises(error) as raised:
        rowshift.find(frame, **arguments)
    assert str(raised.value)


def test_flat_noise_is_refused_with_the_finders_reason():
    noise = np.random.default_rng(5).poisson(100, (256, 160)).astype(np.uint16)
    with pytest.raises(ValueError) as raised:
        rowshift.find(noise)
    assert len(str(raised.value)) > 20


def test_a_frame_edge_is_no_line_and_the_argument_that_turns_frames_is_named():
    # A bright edge stands out of the column sum but never falls to half its
    # height: no line, and the advice names this module's argument. (Two
    # columns wide: a single bright column is a hot column, masked.)
    frame = np.full((256, 160), 100, np.uint16)
    frame[:, :2] += 20
    with pytest.raises(ValueError) as raised:
        rowshift.find(frame)
    assert "does not fall to half" in str(raised.value)
    assert "transpose=True" in str(raised.value) and "--" not in str(raised.value)


def test_a_line_running_left_to_right_is_found_and_corrected_transposed():
    frame, _ = curved_line(background=0)
    upright, _ = rowshift.find(frame)
    turned, report = rowshift.find(np.ascontiguousarray(frame.T), transpose=True)
    assert turned.transposed and not upright.transposed and report["transposed"]
    np.testing.assert_array_equal(turned.shifts(), upright.shifts())
    # apply and spectrum follow the calibration: no flag, and the output
    # keeps the input's orientation.
    straightened = rowshift.apply(np.ascontiguousarray(frame.T), turned, shift="linear")
    np.testing.assert_array_equal(straightened.T, rowshift.apply(frame, upright, shift="linear"))
    _, counts, _, _ = rowshift.spectrum(np.ascontiguousarray(frame.T), turned)
    np.testing.assert_array_equal(counts, rowshift.spectrum(frame, upright)[1])
    # A calibration made upright is used on a turned frame when asked.
    np.testing.assert_array_equal(
        rowshift.apply(np.ascontiguousarray(frame.T), upright, shift="linear", transpose=True),
        straightened,
    )


def test_the_report_says_what_was_chosen_and_where_it_was_measured():
    frame, _ = curved_line()
    calibration, report = rowshift.find(frame, rows=(20, 230))
    assert report["binRule"] == "signal" and report["bin"] >= 1
    assert report["method"] == "bands"
    assert report["orderRule"] == "cross-validation"
    assert calibration.extrapolation == report["extrapolation"] == "hold"
    rows = report["measuredRows"]
    assert calibration.measured_rows == (rows["from"], rows["to"])
    shifts = calibration.shifts()
    assert shifts[0] == shifts[rows["from"]] and shifts[-1] == shifts[rows["to"]]
    assert 0.9 < report["fwhm"]["keptShare"] <= 1.01
    polynomial, _ = rowshift.find(frame, rows=(20, 230), extrapolate="polynomial")
    assert polynomial.extrapolation == "polynomial"


@pytest.mark.parametrize("given", ["array", "file"])
def test_a_mask_counts_for_nothing(given, tmp_path):
    """A glowing band the mask names leaves the clean frame's curve."""
    frame, _ = curved_line()
    clean = rowshift.find(frame)[1]["shifts"]
    glowing = frame.copy()
    glowing[:, 20:25] = 4 * glowing.max()
    mask = np.zeros(frame.shape, dtype=np.uint8)
    mask[:, 20:25] = 1
    if given == "file":
        tifffile = pytest.importorskip("tifffile")
        tifffile.imwrite(tmp_path / "mask.tif", mask, photometric="minisblack")
        mask = tmp_path / "mask.tif"
    report = rowshift.find(glowing, mask=mask)[1]
    np.testing.assert_allclose(report["shifts"], clean, atol=0.05)
    assert report["masked"]["given"] == 5 * frame.shape[0]


@pytest.mark.parametrize("model, chosen", [("auto", "field"), ("rows", "rows")])
def test_lines_that_bend_differently_get_a_field(model, chosen):
    """Four lines whose sag grows across the frame: one shift per row
    cannot straighten them all."""
    height, width = 256, 400
    y = np.arange(height)[::-1, None]  # pixel rows run from the top
    x = np.arange(width)[None, :]
    frame = np.full((height, width), 10.0)
    for column in (60, 150, 240, 330):
        centre = column + (1 + 8 * column / width) * ((y - 127.5) / 127.5) ** 2
        frame += 2000 * np.exp(-0.5 * ((x - centre) / 1.2) ** 2)
    calibration, report = rowshift.find(frame.astype(np.float32), model=model)
    assert report["model"] == chosen
    assert len(report["lines"]) == (4 if model == "auto" else 0)
    with pytest.raises(ValueError, match="model must be"):
        rowshift.find(frame.astype(np.float32), model="surface")
