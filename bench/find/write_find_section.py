#!/usr/bin/python3
"""Writes the find section of docs/performance.md from one run of bench_find.

usage: write_find_section.py FIND.json PERFORMANCE.md

Replaces what lies between <!-- BEGIN find --> and <!-- END find -->, or
adds the section at the end when the markers are not there yet. The rest of
the page is left as it is.
"""
import json
import os
import sys

BEGIN = "<!-- BEGIN find -->"
END = "<!-- END find -->"
TARGET_MS = 50


def medians(path):
    """Median CPU and wall-clock time per benchmark, in milliseconds."""
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        out[b["run_name"]] = (b["cpu_time"] * scale, b["real_time"] * scale)
    return out, data["context"]


def section(times, context):
    plain = times["BM_PlainSum"][0]
    rows = [
        ("plain sum over the frame (the reference)", "BM_PlainSum"),
        ("column sum (find's first step)", "BM_ColumnSums"),
        ("find, every row measured", "BM_Find/bin:1"),
        ("find, bands of 8 rows", "BM_Find/bin:8"),
    ]
    lines = [
        BEGIN,
        "## find: the curvature from a 2048 × 2048 frame",
        "",
        "<!-- Written by bench/find/bench-find.sh; do not edit by hand. -->",
        "",
        "`findCurvature` on a 2048 × 2048 uint16 frame (8 MiB) holding a curved line, a "
        "weaker second line and Poisson noise (`bench/bench_find.cpp`): locating the feature, "
        "tracing it, the robust fit with the order chosen by AICc, and the column sums after "
        "whole and linear correction for the FWHMs. Beside it, a plain sum over every sample, "
        "the least any pass over the frame costs. The file reading is not included: it is "
        "the same for every command. Median of 5 repetitions, CPU time of the one thread "
        "(wall-clock time beside it).",
        "",
        "| what | CPU ms | wall ms | × plain sum |",
        "|---|---|---|---|",
    ]
    for label, name in rows:
        if name not in times:
            continue
        cpu, wall = times[name]
        lines.append(f"| {label} | {cpu:.2f} | {wall:.2f} | {cpu / plain:.1f} |")
    find = times.get("BM_Find/bin:1", (float("nan"),))[0]
    verdict = "within" if find <= TARGET_MS else "over"
    lines += [
        "",
        f"Target: at most {TARGET_MS} ms of pixel work for find on such a frame; measured "
        f"{find:.1f} ms CPU with every row measured, {verdict} the target. find reads the "
        "frame three times (the column sum, then the column sums after whole and after "
        "linear shifts, row by row through the shift functions `apply` uses), which is "
        "a few plain sums; most of the rest is per position: the trace reads a strip of a "
        "few dozen columns around the line in every band (its median background and noise, "
        "the weighted centroid), and the robust fit solves every order from 0 to 10 by QR "
        "over all positions in each clipping round. With bands of rows there are fewer "
        "positions to measure and to fit.",
        "",
        f"Machine: {context.get('host_name', '?')}, {context.get('num_cpus', '?')} CPUs at "
        f"{context.get('mhz_per_cpu', '?')} MHz, load {', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}, "
        f"{context.get('date', '')}.",
        END,
    ]
    return "\n".join(lines) + "\n"


def main():
    times, context = medians(sys.argv[1])
    target = sys.argv[2]
    text = open(target).read() if os.path.exists(target) else ""
    new = section(times, context)
    if BEGIN in text and END in text:
        start = text.index(BEGIN)
        end = text.index(END) + len(END)
        if text[end:end + 1] == "\n":
            end += 1
        text = text[:start] + new + text[end:]
    else:
        text = text.rstrip("\n") + "\n\n" + new
    tmp = target + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, target)


if __name__ == "__main__":
    main()
