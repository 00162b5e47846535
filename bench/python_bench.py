#!/usr/bin/python3
"""Benchmarks of the Python module beside what a scientist would write in
numpy and scipy, written to docs/performance.md between the markers
<!-- BEGIN python --> and <!-- END python -->.

usage: python_bench.py [--quick] [PERFORMANCE_MD]

Run by bench/run-python-benchmarks.sh with PYTHONPATH at a release build of
the module. Every figure is the median wall-clock time of repeated runs,
taken in turn with its reference so that a change in the machine's load
falls on both alike. Each reference's result is checked against rowshift's;
the section says what each check found, and the script exits 1 when one
fails (after writing the section, marked so).
"""
import os
import platform
import re
import statistics
import sys
import time

import numpy as np
import scipy
import scipy.ndimage

import rowshift

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
POINTS = os.path.join(REPOSITORY, "examples", "parabola-24bit.points")


def read_points(path):
    rows = []
    with open(path) as file:
        for line in file:
            line = line.strip()
            if line and not line.startswith("#"):
                rows.append([float(v) for v in line.split(",")])
    return np.array(rows)


def calibration_for(height):
    """The parabola example's curvature stretched over `height` rows."""
    points = read_points(POINTS)
    points[:, 1] *= (height - 1) / 511
    points[:, 0] *= height / 512
    return rowshift.fit_points(points, order=4, height=height, width=height)


def scipy_rows(frame, shifts_by_row):
    """Row by row with scipy.ndimage.shift: linear interpolation, zeros
    beyond the row, rounded back to the frame's type."""
    out = np.empty_like(frame)
    for r, shift in enumerate(shifts_by_row):
        moved = scipy.ndimage.shift(frame[r].astype(np.float64), -shift, order=1, mode="grid-constant", cval=0.0)
        out[r] = np.clip(np.rint(moved), 0, np.iinfo(frame.dtype).max)
    return out


def numpy_linear(frame, shifts_by_row):
    """The whole frame at once: every output pixel from its two sources by
    fancy indexing, zeros beyond the row."""
    height, width = frame.shape
    k = np.floor(shifts_by_row).astype(np.int64)
    f = (shifts_by_row - k)[:, None]
    padded = np.zeros((height, width + 2), np.float64)
    padded[:, 1:-1] = frame
    left = np.clip(np.arange(width)[None, :] + k[:, None] + 1, 0, width + 1)
    right = np.clip(left + 1, 0, width + 1)
    rows = np.arange(height)[:, None]
    moved = (1 - f) * padded[rows, left] + f * padded[rows, right]
    return np.clip(np.rint(moved), 0, np.iinfo(frame.dtype).max).astype(frame.dtype)


def numpy_spectrum(stack, shifts_by_row):
    """Whole-pixel shifts and a sum down the columns, frame by frame: the
    counts and the real pixels behind each column."""
    _, height, width = stack.shape
    k = np.floor(shifts_by_row + 0.5).astype(np.int64)
    source = np.arange(width)[None, :] + k[:, None]
    valid = (source >= 0) & (source < width)
    source = np.clip(source, 0, width - 1)
    counts = np.zeros(width)
    for frame in stack:
        counts += np.where(valid, np.take_along_axis(frame, source, axis=1), 0).sum(axis=0)
    return counts, valid.sum(axis=0) * float(len(stack))


def timed(function, repetitions):
    """Median wall-clock seconds of `repetitions` calls, and the last result."""
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def interleaved(functions, repetitions):
    """Each function timed `repetitions` times, in turn with the others."""
    times = {name: [] for name in functions}
    results = {}
    for _ in range(repetitions):
        for name, function in functions.items():
            start = time.perf_counter()
            results[name] = function()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}, results


def ms(seconds):
    value = seconds * 1000
    return f"{value:.3g} ms" if value < 100 else f"{value:.0f} ms"


def row(operation, ours, reference, reference_time, target=None):
    factor = reference_time / ours
    if target is None:
        wanted, verdict = "—", "—"
    else:
        wanted = f"≥ {target} × faster"
        verdict = "met" if factor >= target else "**missed**"
    return (f"| {operation} | {ms(ours)} | {reference} | {ms(reference_time)} | "
            f"{factor:.1f} × faster | {wanted} | {verdict} |")


def apply_section(repetitions):
    size = 2048
    calibration = calibration_for(size)
    shifts = calibration.shifts(size)[::-1].copy()
    generator = np.random.default_rng(1)
    frame = generator.integers(0, 60000, (size, size), dtype=np.uint16)
    times, results = interleaved({
        "rowshift": lambda: rowshift.apply(frame, calibration, shift="linear"),
        "numpy": lambda: numpy_linear(frame, shifts),
    }, repetitions)
    scipy_time, scipy_result = timed(lambda: scipy_rows(frame, shifts), max(2, repetitions // 4))
    ours = results["rowshift"]
    differences = {}
    for name, result in (("numpy", results["numpy"]), ("scipy", scipy_result)):
        difference = np.abs(ours.astype(np.int64) - result)
        differences[name] = (int(difference.max()), np.count_nonzero(difference) / difference.size)
    rows = [
        row("`rowshift.apply(..., shift=\"linear\")`, 2048 × 2048 uint16", times["rowshift"],
            "vectorised numpy linear shift (fancy indexing, float64)", times["numpy"], 10),
        row("`rowshift.apply(..., shift=\"linear\")`, 2048 × 2048 uint16", times["rowshift"],
            "`scipy.ndimage.shift(order=1)` row by row", scipy_time, 10),
    ]
    # One count is the most a half can move when rowshift rounds its single-
    # precision blend and the references their double-precision one.
    largest = max(differences["numpy"][0], differences["scipy"][0])
    within_rounding = largest <= 1
    figures = (f"at most {differences['numpy'][0]} (numpy) and {differences['scipy'][0]} (scipy) "
               f"counts, in {differences['numpy'][1]:.2%} and {differences['scipy'][1]:.2%} of "
               "the pixels")
    if within_rounding:
        check = ("Output check: the references differ from rowshift's result by " + figures +
                 ": within one count, a half rounded one way in rowshift's single precision and "
                 "the other in the references' double precision.")
    else:
        check = ("Output check **failed**: the references differ from rowshift's result by " +
                 figures + ", more than the one count that rounding explains.")
    check += (" The shifts are the parabola example's curvature stretched to 2048 rows "
              f"({shifts.min():.1f} to {shifts.max():.1f} px).")
    return rows, check, within_rounding


def spectrum_section(repetitions, frames):
    size = 1024
    calibration = calibration_for(size)
    shifts = calibration.shifts(size)[::-1].copy()
    generator = np.random.default_rng(2)
    stack = generator.integers(0, 4000, (frames, size, size), dtype=np.uint16)
    times, results = interleaved({
        "rowshift": lambda: rowshift.spectrum(stack, calibration, shift="whole"),
        "numpy": lambda: numpy_spectrum(stack, shifts),
    }, repetitions)
    linear_time, _ = timed(lambda: rowshift.spectrum(stack, calibration, shift="linear"), repetitions)
    aligned_time, _ = timed(
        lambda: rowshift.spectrum(stack, calibration, shift="linear", align=True), repetitions)
    _, counts, pixels, _ = results["rowshift"]
    reference_counts, reference_pixels = results["numpy"]
    same = np.array_equal(counts, reference_counts) and np.array_equal(pixels, reference_pixels)
    rows = [
        row(f"`rowshift.spectrum(..., shift=\"whole\")`, {frames} frames of 1024 × 1024 uint16",
            times["rowshift"], "the same in numpy, frame by frame (`take_along_axis`, sum)",
            times["numpy"]),
    ]
    context = [
        f"| `rowshift.spectrum`, the same stack, `shift=\"linear\"` | {ms(linear_time)} |",
        f"| `rowshift.spectrum`, the same stack, `shift=\"linear\", align=True` | {ms(aligned_time)} |",
    ]
    check = ("Output check: the counts and pixels of every column are exactly the numpy "
             "script's." if same else "Output check **failed**: the counts or pixels of some "
             "columns are not the numpy script's.")
    return rows, context, check, same


def machine():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as file:
            for line in file:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    return (f"- Machine: {cpu}, {os.cpu_count()} cores; Python {platform.python_version()}, "
            f"numpy {np.__version__}, scipy {scipy.__version__}; load average at the start: {load}\n"
            f"- Date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; the module from a "
            "release build (`cmake --preset release`)")


def section(quick):
    repetitions = 3 if quick else 9
    frames = 20 if quick else 100
    apply_rows, apply_check, apply_ok = apply_section(repetitions)
    spectrum_rows, context, spectrum_check, same = spectrum_section(max(2, repetitions // 3), frames)
    text = "\n".join([
        "## Python module",
        "",
        "Written by `bench/run-python-benchmarks.sh`. Median wall-clock times of repeated "
        "calls in one Python process, each taken in turn with its reference; the references "
        "are written the way a scientist would write them (`bench/python_bench.py`).",
        "",
        machine(),
        "",
        "| Operation | rowshift | Reference | Reference figure | Ratio | Target | |",
        "|---|---|---|---|---|---|---|",
        *apply_rows,
        *spectrum_rows,
        "",
        "For context (no target):",
        "",
        "| Measure | Figure |",
        "|---|---|",
        *context,
        "",
        apply_check,
        "",
        spectrum_check,
    ])
    return text, apply_ok and same


def write_section(path, text):
    begin, end = "<!-- BEGIN python -->", "<!-- END python -->"
    block = f"{begin}\n{text}\n{end}"
    document = open(path).read() if os.path.exists(path) else "# Performance\n"
    if begin in document and end in document:
        document = re.sub(re.escape(begin) + ".*?" + re.escape(end), lambda _: block, document,
                          flags=re.S)
    else:
        document = document.rstrip("\n") + "\n\n" + block + "\n"
    with open(path + ".tmp", "w") as file:
        file.write(document)
    os.replace(path + ".tmp", path)


def main():
    arguments = sys.argv[1:]
    quick = "--quick" in arguments
    arguments = [a for a in arguments if a != "--quick"]
    text, checks_passed = section(quick)
    print(text)
    if arguments:
        write_section(arguments[0], text)
    if not checks_passed:
        print("python benchmark: an output check failed (see the section)", file=sys.stderr)
    return 0 if checks_passed else 1


if __name__ == "__main__":
    sys.exit(main())
