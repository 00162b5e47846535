#!/usr/bin/python3
"""Writes the spectrum section of docs/performance.md (between its markers)
from what bench/run-spectrum-benchmarks.sh measured in WORK, and checks what
its sentences state: that rowshift-cli and the numpy script summed the same
counts, that ten times the series sums to ten times the counts, and that the
peak memory does not grow with the series. Each finding is written as
measured; a failed check is marked so and makes the script exit 1.

usage: write_spectrum_report.py WORK docs/performance.md
"""
import json
import os
import sys

import numpy as np

BEGIN, END = "<!-- BEGIN spectrum -->", "<!-- END spectrum -->"
# Ten times the frames may cost at most this much more peak memory before
# the page calls it growth: allocator and page-cache noise, not frames.
MEMORY_SLACK = 1.10
# The speed goals: whole shifts at the speed of reading the frames, exact
# shifts on four bins a column within this much of it, and the numpy script
# at least this many times slower.
WHOLE_GOAL = 1.3
OVERSAMPLED_GOAL = 2.5
NUMPY_GOAL = 2


def met(ok):
    return "met" if ok else "not met"


def read_pairs(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def main():
    work, report = sys.argv[1], sys.argv[2]
    machine = read_pairs(os.path.join(work, "machine.txt"))
    times = {}
    for name in ("times.json", "times-h5dump.json"):
        with open(os.path.join(work, name)) as f:
            times.update(json.load(f))
    with open(os.path.join(work, "memory.txt")) as f:
        memory = {name: int(kb) / 1024 for name, kb in (line.split() for line in f)}
    frames = int(machine["frames"])
    megabytes = int(machine["bytes"]) / 1e6

    ours = np.loadtxt(os.path.join(work, "ours.csv"), delimiter=",", skiprows=1)
    ours10 = np.loadtxt(os.path.join(work, "ours10.csv"), delimiter=",", skiprows=1)
    reference = np.load(os.path.join(work, "numpy.npy"))
    difference = float(np.abs(ours[:, 1] - reference).max())
    tenfold = float(np.abs(ours10[:, 1] - 10 * ours[:, 1]).max())

    def row(name, label, what):
        wall = times[name]["wall_ms"] / 1e3
        rss = f"{memory[name]:.0f} MB" if name in memory else "—"
        return (f"| {label} | {what} | {wall:.2f} s | {frames / wall:.0f} | "
                f"{megabytes / wall:.0f} | {times[name]['cpu_ms'] / 1e3:.2f} s | {rss} |")

    def ratio(a, b, key):
        return times[a][key] / times[b][key]

    whole = ratio("spectrum", "readloop", "wall_ms")
    oversampled = ratio("oversampled", "readloop", "wall_ms")
    faster = ratio("numpy", "spectrum", "wall_ms")
    same_counts = difference == 0
    tenfold_exact = tenfold == 0
    flat_memory = memory["spectrum10"] <= MEMORY_SLACK * memory["spectrum"]
    spectrum_walls = [wall for wall, _ in times["spectrum"]["runs"]]
    spread = max(spectrum_walls) / min(spectrum_walls)

    if same_counts:
        counts_line = ("- The same counts: rowshift-cli's counts equal the numpy script's in "
                       "every bin.")
    else:
        counts_line = ("- **Check failed**: rowshift-cli's counts differ from the numpy "
                       f"script's by up to {difference:g}.")
    memory_figures = (f"the same dataset named ten times ({10 * frames} frames, "
                      f"{10 * megabytes / 1e3:.0f} GB read) peaks at {memory['spectrum10']:.0f} MB "
                      f"against {memory['spectrum']:.0f} MB for {frames} frames")
    if flat_memory:
        memory_line = (f"- Memory does not grow with the series: {memory_figures} (the check "
                       f"allows {100 * (MEMORY_SLACK - 1):.0f} %).")
    else:
        memory_line = (f"- **Check failed**, memory grows with the series: {memory_figures} "
                       f"(more than the {100 * (MEMORY_SLACK - 1):.0f} % the check allows).")
    if tenfold_exact:
        tenfold_line = "- Ten times the series sums to exactly ten times the counts."
    else:
        tenfold_line = ("- **Check failed**: ten times the series does not sum to ten times "
                        f"the counts (largest difference {tenfold:g}).")

    lines = [
        BEGIN,
        "## Spectrum of a series (`rowshift-cli spectrum`)",
        "",
        f"{frames} frames of 2048 × 2048 uint16 in one HDF5 file ({megabytes:.0f} MB, one chunk "
        "per frame, uncompressed), read from the page cache; the median of 5 runs after one "
        "untimed, each command in turn (h5dump once) (`bench/run-spectrum-benchmarks.sh`, written by "
        "`bench/write_spectrum_report.py`).",
        "",
        f"Machine: {machine['cpu']}, {machine['cores']} cores (shared with other work: load "
        f"{machine['load']} at the start), {machine['hdf5']}, {machine['date']}.",
        "",
        "| Command | Does | Wall | Frames/s | MB/s | CPU | Peak RSS |",
        "|---|---|---|---|---|---|---|",
        row("spectrum", "`rowshift-cli spectrum`", "whole shifts, one bin per column"),
        row("aligned", "`rowshift-cli spectrum --align --shift linear`",
            "drift measured and undone, exact shifts"),
        row("oversampled", "`rowshift-cli spectrum --shift linear --oversample 4`",
            "exact shifts, four bins per column"),
        row("readloop", "`bench/bench_hdf5_read`", "a plain HDF5 read loop, one hyperslab per frame"),
        row("h5dump", "`h5dump -b LE -o /dev/null`", "the dataset dumped as binary"),
        row("numpy", "`bench/numpy_spectrum.py`",
            "numpy + h5py: the same sum with whole shifts (take_along_axis)"),
        "",
        f"- rowshift-cli against the plain read loop: **{whole:.2f} ×** "
        f"its wall-clock time, {ratio('spectrum', 'readloop', 'cpu_ms'):.2f} × its CPU time (the goal: "
        f"at most {WHOLE_GOAL} ×; {met(whole <= WHOLE_GOAL)} in this run). After the first "
        "frame, rowshift-cli reads each frame a band of 128 rows (512 KB) at a time on a second "
        "thread, into four buffers used in turn, and sums every band while it is still in the "
        "processor's cache, so each frame passes through memory once, as in the read loop. On "
        "two free cores its wall-clock time approaches the larger of the two, reading and "
        "summing; on a busy machine wall-clock time follows CPU time. The slowest of this run's "
        f"timed runs of rowshift-cli took {spread:.2f} × its fastest.",
        f"- `--shift linear --oversample 4` against the plain read loop: "
        f"**{oversampled:.2f} ×** its wall-clock time (the goal: at most {OVERSAMPLED_GOAL} ×; "
        f"{met(oversampled <= OVERSAMPLED_GOAL)} in this run). Rows of unsigned counts that "
        "land on the same whole bin are summed into three column sums (of the counts, and of "
        "the counts times the row's fractional shift and its square) and put onto the bins "
        "once for each run of such rows, not once for every row; rows are added to those sums "
        "in pairs (two pairs over the same columns in one pass), some tens of rows at a time "
        "and 512 columns at a time so that the sums stay in the nearest cache, with AVX-512 "
        "where the processor has it, rounded alike on every build.",
        f"- rowshift-cli against the numpy script: **{faster:.1f} ×** "
        f"faster in wall-clock time, {ratio('numpy', 'spectrum', 'cpu_ms'):.1f} × in CPU time (the "
        f"goal: at least {NUMPY_GOAL} ×; {met(faster >= NUMPY_GOAL)} in this run).",
        "- `h5dump -b` is no I/O limit: it writes the samples through its own formatting layer "
        "a few at a time; the plain read loop is the limit that counts.",
        counts_line,
        memory_line,
        tenfold_line,
        "- What stays resident by design is the first frame (read whole: the look for cosmic "
        "hits takes its levels from it), four bands, the bins and the libraries; bands of "
        "chunks of one frame go straight from the file into the band, and deeper chunks are "
        "cached for one frame's worth of them (at most 128 MB). Before the sum, the survey "
        "for the detector's defects holds the series' first three frames and a mask of each "
        "(one byte a pixel) at once, judged on threads of their own; that is the peak, and it "
        "does not grow with the series.",
        END,
    ]
    section = "\n".join(lines)
    with open(report) as f:
        text = f.read()
    if BEGIN in text and END in text:
        before, rest = text.split(BEGIN, 1)
        after = rest.split(END, 1)[1]
        text = before + section + after
    else:
        text = text.rstrip("\n") + "\n\n" + section + "\n"
    with open(report + ".tmp", "w") as f:
        f.write(text)
    os.replace(report + ".tmp", report)
    failed = [name for name, ok in (("the same counts", same_counts),
                                    ("memory flat over the series", flat_memory),
                                    ("ten times the counts", tenfold_exact)) if not ok]
    if failed:
        print("spectrum benchmark: check failed: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
