#!/usr/bin/python3
"""Times rowshift.dask.spectrum on a 2-process LocalCluster against the
single-process rowshift.spectrum and a dask + numpy spectrum on the same
cluster, checks their results, and writes the "dask" section of the
performance page (between its markers). Exits 1 after writing it when a
result differs from the single process's.

usage: dask_spectrum_bench.py SERIES.h5 DATASET CALIBRATION.json ROUNDS PAGE.md
"""
import datetime
import os
import statistics
import sys
import tempfile
import time

import dask.array as da
import h5py
import numpy as np
from dask.distributed import Client, LocalCluster

import rowshift
import rowshift.dask

BEGIN, END = "<!-- BEGIN dask -->", "<!-- END dask -->"
CHUNK = 10  # frames per task


def timed(function, rounds):
    """The median wall-clock time of `rounds` runs after one untimed, and the last result."""
    result = function()
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def numpy_block(block, source, inside):
    """The straightened frames of a block summed down the rows: every row
    moved left by its whole shift, the vacated end left out."""
    moved = np.take_along_axis(block, np.broadcast_to(source, block.shape), axis=2)
    return np.where(inside, moved, 0).sum(axis=(0, 1), dtype=np.float64)[None]


def main():
    series, dataset, calibration_path, rounds, page = sys.argv[1:6]
    rounds = int(rounds)
    calibration = rowshift.Calibration.load(calibration_path)
    with h5py.File(series, "r") as f:
        frames, height, width = f[dataset].shape

    def single():
        with h5py.File(series, "r") as f:
            return rowshift.spectrum(f[dataset][()], calibration)

    start = time.perf_counter()
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           dashboard_address=None, local_directory=tempfile.mkdtemp())
    client = Client(cluster)
    startup = time.perf_counter() - start

    file = h5py.File(series, "r")
    lazy = da.from_array(file[dataset], chunks=(CHUNK, height, width))

    def distributed():
        return rowshift.dask.spectrum(lazy, calibration)

    shifts = calibration.shifts()[::-1]  # by pixel row
    whole = np.floor(shifts + 0.5).astype(np.int64)
    source = np.arange(width)[None, :] + whole[:, None]
    inside = (source >= 0) & (source < width)
    source = np.clip(source, 0, width - 1)

    def with_numpy():
        sums = lazy.map_blocks(numpy_block, source, inside, dtype=np.float64,
                               chunks=((1,) * len(lazy.chunks[0]), (width,)), drop_axis=1)
        return sums.sum(axis=0).compute()

    single_time, expected = timed(single, rounds)
    dask_time, got = timed(distributed, rounds)
    numpy_time, numpy_counts = timed(with_numpy, rounds)
    client.close()
    cluster.close()

    identical = all(a.tobytes() == b.tobytes() for a, b in zip(got[:3], expected[:3]))
    identical = identical and same_report(got[3], expected[3])
    numpy_same = np.array_equal(numpy_counts, expected[1])
    write(page, {
        "frames": frames, "height": height, "width": width, "rounds": rounds,
        "bytes": os.path.getsize(series), "startup": startup, "single": single_time,
        "dask": dask_time, "numpy": numpy_time, "identical": identical, "numpy_same": numpy_same,
    })
    print(f"single {single_time:.2f} s, dask {dask_time:.2f} s, dask+numpy {numpy_time:.2f} s, "
          f"cluster start {startup:.2f} s, identical {identical}, numpy counts equal {numpy_same}")
    # Written first, then a failed check fails the run.
    failed = [what for what, ok in (
        ("rowshift.dask.spectrum differed from rowshift.spectrum", identical),
        ("the dask + numpy counts differed from rowshift.spectrum's", numpy_same)) if not ok]
    if failed:
        sys.exit("; ".join(failed))


def same_report(a, b):
    """Equal reports: the arrays among their values ("error", "energy") bit for bit."""
    if a.keys() != b.keys():
        return False
    for key in a:
        if isinstance(a[key], np.ndarray):
            if a[key].tobytes() != np.asarray(b[key]).tobytes():
                return False
        elif a[key] != b[key]:
            return False
    return True


def write(page, r):
    overhead = r["dask"] / r["single"]
    speedup = r["numpy"] / r["dask"]
    megabytes = r["bytes"] / 1e6
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    cpu = next(line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
               if line.startswith("model name"))
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")

    def row(label, what, seconds):
        return f"| {label} | {what} | {seconds:.2f} s | {r['frames'] / seconds:.0f} |"

    lines = [
        BEGIN,
        "## Spectrum on a Dask cluster (`rowshift.dask.spectrum`)",
        "<!-- Written by bench/dask/bench-dask.sh; do not edit by hand. -->",
        "",
        f"{r['frames']} frames of {r['width']} × {r['height']} uint16 in one HDF5 file "
        f"({megabytes:.0f} MB, one chunk per frame), read from the page cache, whole shifts, "
        f"one bin per column; the median of {r['rounds']} runs after one untimed. The cluster "
        f"is a `LocalCluster` of 2 worker processes with one thread each, started once "
        f"({r['startup']:.1f} s, not counted); the Dask variants read {CHUNK} frames per task "
        "with h5py on the workers, both from the same `da.from_array` of the dataset: "
        "rowshift.dask reads each chunk into an array of its own (`read_direct`), dask + numpy "
        "as dask reads it (slicing the dataset).",
        "",
        f"Machine: {cpu}, {os.cpu_count()} cores (shared with other work: load {load} at the "
        f"end), {date}.",
        "",
        "| Variant | Does | Wall | Frames/s |",
        "|---|---|---|---|",
        row("`rowshift.spectrum`", "one process: the dataset read with h5py, then summed",
            r["single"]),
        row("`rowshift.dask.spectrum`", "2 worker processes, partial sums combined by a tree",
            r["dask"]),
        row("dask + numpy", "the same sum with `take_along_axis` per chunk, same cluster",
            r["numpy"]),
        "",
        f"- rowshift.dask against the single process: **{overhead:.2f} ×** its wall-clock time "
        f"(the goal: at most 1.5 ×){'; met' if overhead <= 1.5 else '; not met in this run'}.",
        f"- rowshift.dask against dask + numpy: **{speedup:.1f} ×** faster (the goal: at least "
        f"5 ×){'; met' if speedup >= 5 else '; not met in this run'}.",
    ]
    if r["identical"]:
        lines.append("- The Dask result was checked bit for bit against the single process's: "
                     "counts, pixels, columns and report identical.")
    else:
        lines.append("- **The Dask result differed from the single process's in this run.**")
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
    with open(page, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
