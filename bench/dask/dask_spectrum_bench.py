#!/usr/bin/python3
"""Times rowshift.dask.spectrum on a 2-process LocalCluster against the
references a user would otherwise reach for, all in one run on one machine:
rowshift-cli spectrum over the same file (one process, two threads), and a
competent dask + numpy script on the same cluster (each task sums its chunk's
frames first, then moves every group of rows that share a whole shift once).
Checks that the results agree, and writes the "dask" section of the
performance page (between its markers). Exits 1 after writing it when a
result differs or a command failed.

usage: dask_spectrum_bench.py SERIES.h5 DATASET CALIBRATION.json ROUNDS PAGE.md ROWSHIFT-CLI
"""
import datetime
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import dask
import dask.array as da
import h5py
import numpy as np
from dask.distributed import Client, LocalCluster

import rowshift
import rowshift.dask

BEGIN, END = "<!-- BEGIN dask -->", "<!-- END dask -->"
NUMPY_CHUNK = 10  # frames per task of the dask + numpy script
# The goals: rowshift.dask at least this many times faster than the dask +
# numpy script, and on two workers within this much of rowshift-cli's time.
NUMPY_GOAL = 3
CLI_GOAL = 1.3


def whole_shift_groups(calibration):
    """The pixel rows grouped by the whole columns they move left by
    (floor(shift + 0.5), as rowshift-cli spectrum moves them): [(k, rows)]."""
    shifts = calibration.shifts()[::-1]  # by pixel row, the top row first
    whole = np.floor(shifts + 0.5).astype(np.int64)
    return [(int(k), np.flatnonzero(whole == k)) for k in np.unique(whole)]


def numpy_chunk(path, dataset, first, end, groups, width):
    """Frames first .. end - 1 straightened and summed down the columns, as
    someone who knows numpy writes it: the frames summed first (16-bit
    counts of fewer than 65536 frames fit 32 bits), then each group of rows
    that share a whole shift summed and moved once, the vacated end left
    out."""
    with h5py.File(path, "r") as f:
        block = f[dataset][first:end]
    summed = block.sum(axis=0, dtype=np.uint32)
    profile = np.zeros(width)
    for k, rows in groups:
        line = summed[rows].sum(axis=0, dtype=np.float64)
        if k >= 0:
            profile[: max(0, width - k)] += line[k:]
        else:
            profile[-k:] += line[: max(0, width + k)]
    return profile


def timed(variants, rounds):
    """Each variant once untimed, then `rounds` rounds of all of them in turn
    (every other round in the reverse order); the median wall-clock time of
    each and its last result."""
    results, times = {}, {name: [] for name in variants}
    for round_number in range(rounds + 1):
        order = list(variants.items())
        if round_number % 2:
            order.reverse()
        for name, function in order:
            start = time.perf_counter()
            results[name] = function()
            if round_number > 0:
                times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}, results


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def main():
    series, dataset, calibration_path, rounds, page, cli = sys.argv[1:7]
    rounds = int(rounds)
    calibration = rowshift.Calibration.load(calibration_path)
    with h5py.File(series, "r") as f:
        frames, height, width = f[dataset].shape
    groups = whole_shift_groups(calibration)
    work = tempfile.mkdtemp()
    cli_csv = os.path.join(work, "cli.csv")

    start = time.perf_counter()
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           dashboard_address=None, local_directory=work)
    client = Client(cluster)
    startup = time.perf_counter() - start

    def ours():
        return rowshift.dask.spectrum(f"{series}:{dataset}", calibration)

    def with_numpy():
        parts = [dask.delayed(numpy_chunk, pure=True)(series, dataset, a,
                                                      min(a + NUMPY_CHUNK, frames), groups, width)
                 for a in range(0, frames, NUMPY_CHUNK)]
        return dask.delayed(sum)(parts).compute()

    cli_cpu = []

    def command_line():
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        done = subprocess.run([cli, "spectrum", "--calibration", calibration_path, "-o", cli_csv,
                               f"{series}:{dataset}"], capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"rowshift-cli spectrum failed ({done.returncode}): {done.stderr.strip()}")
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cli_cpu.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        return np.loadtxt(cli_csv, delimiter=",", skiprows=1, ndmin=2)

    file = h5py.File(series, "r")
    lazy = da.from_array(file[dataset], chunks=(NUMPY_CHUNK, height, width))

    def users_array():
        return rowshift.dask.spectrum(lazy, calibration)

    times, results = timed({"ours": ours, "numpy": with_numpy, "cli": command_line,
                            "array": users_array}, rounds)
    client.close()
    cluster.close()
    file.close()

    got, table, array = results["ours"], results["cli"], results["array"]
    # The command line writes every number so that it reads back exactly.
    same_as_cli = (same_bits(got[0], table[:, 0]) and same_bits(got[1], table[:, 1])
                   and same_bits(got[2], table[:, 2]) and same_bits(got[3]["error"], table[:, 3]))
    same_as_array = all(same_bits(a, b) for a, b in zip(got[:3], array[:3]))
    numpy_same = np.array_equal(results["numpy"], got[1])
    r = {
        "frames": frames, "height": height, "width": width, "rounds": rounds,
        "bytes": os.path.getsize(series), "startup": startup, "times": times,
        "computed": got[3]["computed"], "array_computed": array[3]["computed"],
        "cli_cpu": statistics.median(cli_cpu), "same_as_cli": same_as_cli, "same_as_array": same_as_array, "numpy_same": numpy_same,
    }
    write(page, r)
    print(f"rowshift.dask {times['ours']:.2f} s, dask+numpy {times['numpy']:.2f} s, "
          f"rowshift-cli {times['cli']:.2f} s, a user's dask array {times['array']:.2f} s, "
          f"cluster start {startup:.2f} s; same as rowshift-cli {same_as_cli}, same for a dask "
          f"array {same_as_array}, numpy counts equal {numpy_same}")
    # Written first, then a failed check fails the run.
    failed = [what for what, ok in (
        ("rowshift.dask.spectrum differed from rowshift-cli spectrum", same_as_cli),
        ("rowshift.dask.spectrum of a dask array differed from that of the file", same_as_array),
        ("the dask + numpy counts differed from rowshift's", numpy_same)) if not ok]
    if failed:
        sys.exit("; ".join(failed))


def write(page, r):
    t = r["times"]
    against_cli = t["ours"] / t["cli"]
    faster = t["numpy"] / t["ours"]
    megabytes = r["bytes"] / 1e6
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    cpu = next(line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
               if line.startswith("model name"))
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    c = r["computed"]

    def row(label, what, seconds):
        return f"| {label} | {what} | {seconds:.2f} s | {r['frames'] / seconds:.0f} |"

    def met(ok):
        return "met" if ok else "**not met** in this run"

    lines = [
        BEGIN,
        "## Spectrum on a Dask cluster (`rowshift.dask.spectrum`)",
        "<!-- Written by bench/dask/bench-dask.sh; do not edit by hand. -->",
        "",
        f"{r['frames']} frames of {r['width']} × {r['height']} uint16 in one HDF5 file "
        f"({megabytes:.0f} MB, one chunk per frame, uncompressed), read from the page cache, "
        f"whole shifts, one bin per column; the median of {r['rounds']} rounds after one "
        "untimed, every variant once a round in turn. The cluster is a `LocalCluster` of 2 "
        "worker processes with one thread each, started once "
        f"({r['startup']:.1f} s, not counted).",
        "",
        f"Machine: {cpu}, {os.cpu_count()} cores (shared with other work: load {load} at the "
        f"end), {date}.",
        "",
        "| Variant | Does | Wall | Frames/s |",
        "|---|---|---|---|",
        row("`rowshift.dask.spectrum(\"series.h5:/entry/data\", …)`",
            f"2 workers; {c['tasks']} tasks of up to {c['framesPerTask']} frames, each opening "
            "the file itself and summing its frames as rowshift-cli does (bands of rows); "
            "partial sums combined by a tree", t["ours"]),
        row("`rowshift-cli spectrum`", "one process on the same machine: one thread reads "
            "bands of rows, the other sums them", t["cli"]),
        row("dask + numpy", f"the same cluster, {NUMPY_CHUNK} frames a task, each opening the "
            "file with h5py: the chunk's frames summed first (`sum(axis=0)`), then every group "
            "of rows that share a whole shift summed and moved once", t["numpy"]),
        "",
        f"- rowshift.dask against dask + numpy: **{faster:.1f} ×** faster (the goal: at least "
        f"{NUMPY_GOAL} ×; {met(faster >= NUMPY_GOAL)}).",
        f"- rowshift.dask on 2 workers against rowshift-cli: **{against_cli:.2f} ×** its "
        f"wall-clock time (the goal: at most {CLI_GOAL} ×; {met(against_cli <= CLI_GOAL)}).",
        f"- What the frames cost: rowshift-cli spends {r['cli_cpu']:.2f} s of CPU time on this "
        f"sum (start-up, defect survey, reading and summing), so the same work on these 2 cores "
        f"takes at least {r['cli_cpu'] / 2:.2f} s of wall-clock time, cluster or not; "
        f"{NUMPY_GOAL} × faster than dask + numpy would be {t['numpy'] / NUMPY_GOAL:.2f} s.",
        f"- For context, a user's dask array, `da.from_array(h5py dataset, chunks=({NUMPY_CHUNK}, "
        f"…))`, through the same public calls: {t['array']:.2f} s (dask reads each chunk by "
        f"slicing the dataset, {r['array_computed']['tasks']} tasks).",
    ]
    if r["same_as_cli"]:
        lines.append("- The Dask result was checked bit for bit against rowshift-cli's CSV: "
                     "columns, counts, pixels and error bars identical.")
    else:
        lines.append("- **The Dask result differed from rowshift-cli's in this run.**")
    if r["same_as_array"]:
        lines.append("- The spectrum of the dask array was checked bit for bit against that of "
                     "the file.")
    else:
        lines.append("- **The spectrum of the dask array differed from that of the file in this "
                     "run.**")
    if r["numpy_same"]:
        lines.append("- The dask + numpy counts were checked equal to rowshift's.")
    else:
        lines.append("- **The dask + numpy counts differed from rowshift's in this run**: "
                     "the comparison with it does not hold.")
    lines.append(END)
    section = "\n".join(lines)
    with open(page) as f:
        text = f.read()
    if BEGIN in text and END in text:
        before, rest = text.split(BEGIN, 1)
        text = before + section + rest.split(END, 1)[1]
    else:
        text = text.rstrip("\n") + "\n\n" + section + "\n"
    with open(page + ".tmp", "w") as f:
        f.write(text)
    os.replace(page + ".tmp", page)


if __name__ == "__main__":
    main()
