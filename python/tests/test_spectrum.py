"""spectrum(): a series straightened, aligned and summed."""

import pickle

import numpy as np
import pytest

import rowshift
from conftest import curved_line, random_frames


@pytest.fixture(scope="module")
def found():
    frame, _ = curved_line()
    return rowshift.find(frame)[0]


DRIFTS = [0.0, 0.3, -0.45, 0.8, -0.2]


def drifting_series():
    return np.stack([curved_line(drift=d)[0] for d in DRIFTS])


def test_whole_counts_are_the_sum_of_the_straightened_frames(calibration):
    stack = random_frames("uint16", (4, 512, 120))
    columns, counts, pixels, report = rowshift.spectrum(stack, calibration, shift="whole")
    np.testing.assert_array_equal(columns, np.arange(120))
    straightened = rowshift.apply(stack, calibration, shift="whole")
    np.testing.assert_array_equal(counts, straightened.sum(axis=(0, 1), dtype=np.float64))
    # Vacated pixels count as no pixels at all.
    kept = rowshift.apply(np.ones_like(stack), calibration, shift="whole")
    np.testing.assert_array_equal(pixels, kept.sum(axis=(0, 1), dtype=np.float64))
    assert [f["status"] for f in report["frames"]] == ["unaligned"] * 4


def test_alignment_measures_the_drifts(found):
    _, _, _, report = rowshift.spectrum(drifting_series(), found, shift="linear", align=True)
    measured = np.array([f["drift"] for f in report["frames"]])
    truth = np.array(DRIFTS) - DRIFTS[0]
    assert np.sqrt(np.mean((measured - truth) ** 2)) < 0.1
    assert report["frames"][0]["status"] == "reference"


def test_alignment_sharpens_the_sum_and_keeps_the_counts(found):
    series = drifting_series()
    _, _, _, unaligned = rowshift.spectrum(series, found, shift="linear")
    _, plain, _, aligned = rowshift.spectrum(series, found, shift="linear", align=True)
    _, fine, _, _ = rowshift.spectrum(series, found, shift="linear", align=True, oversample=4)
    assert aligned["fwhm"] < unaligned["fwhm"]
    assert fine.sum() == pytest.approx(plain.sum(), rel=1e-9)


def test_reference_frame_and_dark(found):
    series = drifting_series()
    _, _, _, report = rowshift.spectrum(series, found, align=True, reference=2)
    assert report["frames"][2]["status"] == "reference"
    dark = np.full(series.shape[1:], 10, np.float32)
    _, with_dark, _, _ = rowshift.spectrum(series, found, dark=dark)
    _, subtracted, _, _ = rowshift.spectrum(series - dark, found)
    np.testing.assert_allclose(with_dark, subtracted, rtol=1e-6, atol=1e-3)


@pytest.mark.parametrize(
    "arguments, message",
    [
        ({"reference": 5}, "reference must be a frame from 0 to 4, not 5"),
        ({"oversample": 0}, "oversampling must be from 1 to 32"),
        ({"dark": np.zeros((10, 160), np.float32)}, "dark frame"),
        ({"shift": "cubic"}, 'shift must be "whole" or "linear"'),
        ({"columns": (0, 500)}, "frames[0]: the columns 0:500 go beyond the frame"),
    ],
    ids=["reference", "oversample", "dark size", "shift", "columns"],
)
def test_bad_options_are_refused(arguments, message, found):
    with pytest.raises(ValueError) as raised:
        rowshift.spectrum(drifting_series(), found, **arguments)
    assert message in str(raised.value)


def test_an_empty_stack_is_refused(found):
    with pytest.raises(ValueError, match="the stack holds no frames"):
        rowshift.spectrum(np.zeros((0, 256, 160), np.float32), found)


def test_runs_of_frames_combine_into_the_spectrum(found):
    series = drifting_series()
    options = {"shift": "linear", "oversample": 3, "align": True, "reference": 3}
    profile = rowshift.alignment_profile(series, found, index=3)
    first = rowshift.spectrum_partial(series[:2], found, reference_profile=profile, **options)
    rest = rowshift.spectrum_partial(series[2:], found, first=2, **options)  # holds the reference
    rest = pickle.loads(pickle.dumps(rest))
    assert (rest.first, rest.end) == (2, 5)
    combined = rowshift.combine(first, rest).finish()
    expected = rowshift.spectrum(series, found, **options)
    for a, b in zip(combined[:3], expected[:3]):
        assert a.tobytes() == b.tobytes()
    assert combined[3] == expected[3]
    with pytest.raises(ValueError, match="frames 0 to 1 cannot follow those of frames 2 to 4"):
        rowshift.combine(rest, first)
    with pytest.raises(ValueError, match="frames\\[0\\]: the reference frame 3 was not given"):
        rowshift.spectrum_partial(series[:2], found, **options)
