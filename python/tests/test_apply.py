"""apply(): rows moved by the calibration's shifts, for every sample type."""

import gc
import sys
import threading

import numpy as np
import pytest

import rowshift
from conftest import SAMPLE_TYPES, random_frames

DTYPES = list(SAMPLE_TYPES)


def numpy_whole(frame, shifts_by_row, fill):
    """Row r moved left by floor(s + 0.5) whole pixels, vacated pixels filled."""
    out = np.full_like(frame, fill)
    width = frame.shape[1]
    for r, shift in enumerate(shifts_by_row):
        k = int(np.floor(shift + 0.5))
        if k >= 0:
            out[r, : max(width - k, 0)] = frame[r, k:]
        else:
            out[r, -k:] = frame[r, : width + k]
    return out


def numpy_linear(frame, shifts_by_row, fill):
    """Row r moved left by s exactly, in float64: output pixel j takes
    (1 - f) of source j + k and f of source j + k + 1 (k = floor(s)), the
    fill standing in for sources beyond the row."""
    height, width = frame.shape
    out = np.empty((height, width))
    padded = np.full(3 * width + 2, float(fill))
    for r, shift in enumerate(shifts_by_row):
        k = int(np.floor(shift))
        f = shift - k
        padded[width : 2 * width] = frame[r]
        j = np.arange(width) + width + k
        out[r] = (1 - f) * padded[j] + f * padded[j + 1]
    return out


@pytest.mark.parametrize("dtype", DTYPES)
def test_whole_moves_samples_unchanged(dtype, calibration):
    frame = random_frames(dtype, (512, 80))
    shifts = calibration.shifts()[::-1]  # by pixel row, top first
    out = rowshift.apply(frame, calibration, shift="whole", fill=7)
    assert out.dtype == frame.dtype and out.shape == frame.shape
    np.testing.assert_array_equal(out, numpy_whole(frame, shifts, 7))


@pytest.mark.parametrize("dtype", DTYPES)
def test_linear_interpolates_and_rounds_to_nearest(dtype, calibration):
    frame = random_frames(dtype, (512, 80))
    shifts = calibration.shifts()[::-1]
    out = rowshift.apply(frame, calibration, shift="linear")
    expected = numpy_linear(frame, shifts, 0)
    if dtype == "float32":
        np.testing.assert_allclose(out, expected, rtol=1e-5, atol=1e6 * 1e-6)
    else:
        # Rounded to nearest; a tie may go either way in single precision.
        low, high = SAMPLE_TYPES[dtype]
        expected = np.clip(np.rint(expected), low, high)
        np.testing.assert_allclose(out.astype(np.float64), expected, rtol=0, atol=1)


def test_linear_keeps_each_rows_sum_apart_from_the_edge(calibration):
    frame = np.zeros((512, 200), np.float32)
    frame[:, 100:130] = np.random.default_rng(3).uniform(0, 1000, (512, 30))
    out = rowshift.apply(frame, calibration, shift="linear")
    np.testing.assert_allclose(out.sum(axis=1), frame.sum(axis=1), rtol=1e-5)


def test_nan_fill_for_float32(calibration):
    frame = np.ones((512, 64), np.float32)
    out = rowshift.apply(frame, calibration, shift="whole", fill=np.nan)
    shifts = np.floor(calibration.shifts()[::-1] + 0.5).astype(int)
    assert np.isnan(out[0, 64 - shifts[0] :]).all()
    assert (out[0, : 64 - shifts[0]] == 1).all()


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shift", ["whole", "linear"])
def test_a_stack_is_its_frames_each_corrected(dtype, shift, calibration):
    stack = random_frames(dtype, (3, 512, 40))
    out = rowshift.apply(stack, calibration, shift=shift)
    assert out.shape == stack.shape and out.dtype == stack.dtype
    for frame, corrected in zip(stack, out):
        np.testing.assert_array_equal(corrected, rowshift.apply(frame, calibration, shift=shift))


def test_any_buffer_is_read_in_place_and_left_unchanged(calibration):
    frame = random_frames("uint16", (512, 64))
    before = frame.copy()
    from_memoryview = rowshift.apply(memoryview(frame), calibration)
    np.testing.assert_array_equal(from_memoryview, rowshift.apply(frame, calibration))
    np.testing.assert_array_equal(frame, before)
    assert not np.shares_memory(from_memoryview, frame)


def test_result_survives_the_input(calibration):
    frame = random_frames("float32", (512, 64))
    references = sys.getrefcount(frame)
    out = rowshift.apply(frame, calibration, shift="linear")
    assert sys.getrefcount(frame) == references  # no reference kept, none lost
    expected = out.copy()
    del frame
    gc.collect()
    np.testing.assert_array_equal(out, expected)


def test_two_threads_at_once(calibration):
    stacks = [random_frames("uint16", (8, 512, 256), seed=s) for s in (1, 2)]
    expected = [rowshift.apply(s, calibration, shift="linear") for s in stacks]
    results = [None, None]
    barrier = threading.Barrier(2)

    def work(i):
        barrier.wait()
        for _ in range(5):
            results[i] = rowshift.apply(stacks[i], calibration, shift="linear")

    threads = [threading.Thread(target=work, args=(i,)) for i in (0, 1)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for result, reference in zip(results, expected):
        np.testing.assert_array_equal(result, reference)


FRAME = random_frames("uint16", (512, 64))


@pytest.mark.parametrize(
    "frames, error, message",
    [
        (FRAME.astype(np.int64), TypeError, "samples of type int64 are not supported"),
        (FRAME.astype(np.float64), TypeError, "samples of type float64 are not supported"),
        (FRAME.astype(np.int16), TypeError, "samples of type int16 are not supported"),
        (FRAME > 0, TypeError, "samples of type bool are not supported"),
        (FRAME.astype(">u2"), TypeError, "samples of type >u2 are not supported"),
        (np.asfortranarray(FRAME), ValueError, "not C-contiguous"),
        (np.zeros((512, 128), np.uint16)[:, ::2], ValueError, "not C-contiguous"),
        (np.zeros((1024, 64), np.uint16)[::2], ValueError, "not C-contiguous"),
        (FRAME[0], ValueError, "not a 1-D array"),
        (FRAME[None, None], ValueError, "not a 4-D array"),
        (FRAME[:500], ValueError, "they are 500 rows high, and the calibration is for frames 512 rows high"),
    ],
    ids=[
        "int64",
        "float64",
        "int16",
        "bool",
        "big-endian",
        "Fortran order",
        "every other column",
        "every other row",
        "1-D",
        "4-D",
        "500 rows",
    ],
)
def test_frames_that_cannot_be_read_in_place_are_refused(frames, error, message, calibration):
    with pytest.raises(error) as raised:
        rowshift.apply(frames, calibration)
    assert message in str(raised.value)


@pytest.mark.parametrize(
    "dtype, arguments, message",
    [
        ("uint16", {"shift": "cubic"}, 'shift must be "whole" or "linear", not "cubic"'),
        ("uint16", {"fill": np.nan}, "fill nan needs float32 samples"),
        ("uint8", {"fill": 256}, "fill 256 is not a uint8 sample (0 to 255, whole numbers)"),
        ("uint16", {"fill": -1}, "fill -1 is not a uint16 sample"),
        ("uint16", {"fill": 1.5}, "fill 1.5 is not a uint16 sample"),
        ("float32", {"fill": np.inf}, "fill is a number or nan, not inf"),
    ],
    ids=["cubic", "nan for uint16", "256 for uint8", "-1 for uint16", "1.5 for uint16", "inf"],
)
def test_options_are_checked(dtype, arguments, message, calibration):
    with pytest.raises(ValueError) as raised:
        rowshift.apply(random_frames(dtype, (512, 8)), calibration, **arguments)
    assert message in str(raised.value)
