#!/usr/bin/python3
"""Writes the frames-window section of docs/performance.md from one run of
bench_frames_window.

usage: write_section.py FRAMES-WINDOW.json PERFORMANCE.md

Replaces what lies between <!-- BEGIN frames-window --> and
<!-- END frames-window -->, or adds the section at the end. Exits 1,
writing nothing, when a benchmark of the section failed or is missing from
the run.
"""
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from benchmark_json import medians as benchmark_medians, milliseconds  # noqa: E402

BEGIN = "<!-- BEGIN frames-window -->"
END = "<!-- END frames-window -->"
OPEN_TARGET_MS = 150
STEP_TARGET_FPS = 30


def medians(path):
    """Median wall-clock time per benchmark, in milliseconds."""
    names = ["BM_ReadFrame", "BM_OpenAndFirstPaint", "BM_StepFrame"]
    entries, context = benchmark_medians(path, [f"{name}/real_time" for name in names])
    return {name.removesuffix("/real_time"): milliseconds(e, "real_time")
            for name, e in entries.items()}, context


def section(times, context):
    read = times["BM_ReadFrame"]
    opened = times["BM_OpenAndFirstPaint"]
    step = times["BM_StepFrame"]
    fps = 1000 / step
    open_verdict = "within" if opened <= OPEN_TARGET_MS else "over"
    step_verdict = "within" if fps >= STEP_TARGET_FPS else "below"
    lines = [
        BEGIN,
        "## The frames window: open, first paint and stepping through frames",
        "",
        "<!-- Written by bench/frames_window/bench-frames-window.sh; do not edit by hand. -->",
        "",
        "`rowshift-frames` on a 2048 × 2048 uint16 frame (8 MiB, an uncompressed TIFF) with "
        "a curved line on a CCD-like bias and noise (`bench/bench_frames_window.cpp`, offscreen "
        "platform, window 1280 × 900). Open and first paint: the file opened and read, the "
        "contrast taken from the frame, the frame pooled to the view's scale and mapped to "
        "grey levels, the column sums drawn and the view painted. A step: the next page of an "
        "8-page stack read, shown and painted. Reading the frame alone is the reference, the "
        "least either can cost. Median of 5 repetitions, wall-clock time.",
        "",
        "| what | ms | reference |",
        "|---|---|---|",
        f"| reading the frame alone (the reference) | {read:.1f} | — |",
        f"| open and first paint | {opened:.1f} | ≤ {OPEN_TARGET_MS} ms; {opened / read:.1f} × the read |",
        f"| a step to the next frame | {step:.1f} ({fps:.0f} frames/s) | ≥ {STEP_TARGET_FPS} frames/s; {step / read:.1f} × the read |",
        "",
        f"Open and first paint took {opened:.0f} ms, {open_verdict} the {OPEN_TARGET_MS} ms "
        f"target; stepping ran at {fps:.0f} frames per second, {step_verdict} the "
        f"{STEP_TARGET_FPS} frames per second target.",
        "",
        f"Machine: {context.get('host_name', '?')}, {context.get('num_cpus', '?')} CPUs at "
        f"{context.get('mhz_per_cpu', '?')} MHz, load "
        f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}, {context.get('date', '')}.",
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
