#!/usr/bin/python3
"""Writes the find section of docs/performance.md from one run of bench_find.

usage: write_find_section.py FIND.json PERFORMANCE.md

Replaces what lies between <!-- BEGIN find --> and <!-- END find -->, or
adds the section at the end when the markers are not there yet. The rest of
the page is left as it is. Exits 1, writing nothing, when a benchmark of
the section failed or is missing from the run.
"""
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from benchmark_json import medians as benchmark_medians, milliseconds  # noqa: E402

BEGIN = "<!-- BEGIN find -->"
END = "<!-- END find -->"
TARGET_MS = 50
FIELD_TARGET_MS = 200


FRAMES = [
    ("2048 × 2048 uint16, a curved line, a weaker neighbour and Poisson noise", 0,
     [("find, bands chosen from the signal (the default)", "BM_Find/sparse:0/bin:0"),
      ("find, every row measured (--bin 1)", "BM_Find/sparse:0/bin:1"),
      ("find, bands of 8 rows (--bin 8)", "BM_Find/sparse:0/bin:8")]),
    ("1632 × 800 uint16, sparse photons: about one every ten rows on the line", 1,
     [("find, bands chosen from the signal (the default)", "BM_Find/sparse:1/bin:0")]),
    ("2048 × 2048 uint16, eight lines whose sag rises across the frame (0 to 10 px)", 2,
     [("find, every line traced and a field fitted (the default)", "BM_Find/sparse:2/bin:0")]),
]
FRAME_NAMES = {0: "2048 × 2048", 1: "sparse", 2: "eight-line"}
# Every benchmark the section shows: a failed find is never a figure.
REQUIRED = ["BM_ColumnSums"] + [
    name for _, sparse, rows in FRAMES for name in [f"BM_PlainSum/sparse:{sparse}"] +
    [name for _, name in rows]]


def medians(path):
    """Median CPU and wall-clock time per benchmark, in milliseconds."""
    entries, context = benchmark_medians(path, REQUIRED)
    return {name: (milliseconds(e, "cpu_time"), milliseconds(e, "real_time"))
            for name, e in entries.items()}, context


def section(times, context):
    lines = [
        BEGIN,
        "## find: the curvature from a frame",
        "",
        "<!-- Written by bench/find/bench-find.sh; do not edit by hand. -->",
        "",
        "`findCurvature` on two frames (`bench/bench_find.cpp`): the coarse search for the "
        "line's tilt and bow over bands of the whole frame, the positions measured in bands "
        "near that shape, the robust fit with the order chosen by cross-validation, a second "
        "measurement near the fit, and the column sums after whole and linear correction for "
        "the FWHMs. Beside each, a plain sum over every sample of the same frame, the least "
        "any pass over it costs. The file reading is not included: it is the same for every "
        "command. Median of 5 repetitions, CPU time of the one thread (wall-clock time beside "
        "it).",
        "",
        "| frame | what | CPU ms | wall ms | × plain sum |",
        "|---|---|---|---|---|",
    ]
    verdicts = []
    for label, sparse, rows in FRAMES:
        plain_name = f"BM_PlainSum/sparse:{sparse}"
        plain = times[plain_name][0]
        cpu, wall = times[plain_name]
        lines.append(f"| {label} | plain sum over the frame (the reference) | {cpu:.2f} | "
                     f"{wall:.2f} | 1.0 |")
        if sparse == 0:
            cpu, wall = times["BM_ColumnSums"]
            lines.append(f"| | column sum | {cpu:.2f} | {wall:.2f} | {cpu / plain:.1f} |")
        for what, name in rows:
            cpu, wall = times[name]
            lines.append(f"| | {what} | {cpu:.2f} | {wall:.2f} | {cpu / plain:.1f} |")
        default = times[rows[0][1]][0]
        target = FIELD_TARGET_MS if sparse == 2 else TARGET_MS
        verdicts.append(f"{default:.1f} ms on the {FRAME_NAMES[sparse]} frame "
                        f"(target {target} ms), {'within' if default <= target else 'over'} "
                        f"the target")
    lines += [
        "",
        f"Targets: at most {TARGET_MS} ms of pixel work for find with its defaults on the "
        f"frames of one line, {FIELD_TARGET_MS} ms on the frame of eight lines bending "
        f"differently; measured {'; '.join(verdicts)}. The coarse search reads the frame once into "
        "32 bands and then works on those alone; the other passes over the frame are the "
        "column sums before and after the two corrections, row by row through the shift "
        "functions `apply` uses. Every row measured on its own (--bin 1) costs more: a strip "
        "around the line per row, and a fit over thousands of positions in each clipping "
        "round, each order judged on five folds.",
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
