#!/usr/bin/python3
"""Measures the window's undo history with bench_undo and writes its section
of docs/performance.md (between <!-- BEGIN undo --> and <!-- END undo -->,
added at the end when missing; the rest of the file is left alone).

usage: undo_report.py BENCH_UNDO IMAGE OUTPUT

Exits 1 after writing the section when the history outgrew its bound or
kept fewer steps than it must, and at once when bench_undo fails.
"""
import statistics
import subprocess
import sys

BEGIN, END = "<!-- BEGIN undo -->", "<!-- END undo -->"
RUNS = 3


def run(program, image):
    done = subprocess.run([program, image], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{program} failed ({done.returncode}): {done.stderr.strip()}")
    out = done.stdout
    return {k: float(v) for k, v in (line.split("=", 1) for line in out.split() if "=" in line)}


def mib(value):
    return f"{value / 2**20:.1f} MiB"


def section(runs):
    """The section's text, and the checks that failed (none: an empty list)."""
    m = {key: statistics.median(r[key] for r in runs) for key in runs[0]}
    layer = m["layer_bytes"]
    bound = m["capacity"] * 2 * layer
    grown = m["resident_peak_bytes"] - m["resident_before_bytes"]
    within_bound = m["history_peak_bytes"] <= bound
    enough_kept = m["kept"] >= 20
    verdict = "met" if within_bound else "MISSED"
    failed = [what for what, ok in (("the history outgrew its bound", within_bound),
                                    ("fewer than 20 steps kept", enough_kept)) if not ok]
    return "\n".join([
        BEGIN,
        "## Undo history (Tools > Undo / Redo)",
        "",
        f"`bench/bench_undo` drives the window through {m['steps']:.0f} steps (Find points, "
        "CALCULATE(LSM), CORRECT, Vertical Average, a drag, LOAD, over and over) on "
        "`examples/parabola-24bit.bmp`; medians of "
        f"{len(runs)} runs, written by `bench/undo_report.py`. A step keeps a snapshot of the "
        "window state, the image layer and the overlay; the images are shared with the window "
        "until one of them changes, so a step costs at most one image layer and one overlay "
        f"({mib(layer)} each) and a drag after LOAD only its overlay.",
        "",
        "| measure | ours | reference | verdict |",
        "|---|---|---|---|",
        f"| history held at its peak (its own count: each image buffer once, list entries, "
        f"snapshots) | {mib(m['history_peak_bytes'])} | bound: {m['capacity']:.0f} steps × 2 "
        f"layers = {mib(bound)} | {verdict} |",
        f"| steps kept | {m['kept']:.0f} | at least 20 | "
        f"{'met' if enough_kept else 'MISSED'} |",
        f"| resident memory grown during the {m['steps']:.0f} steps | {mib(grown)} | the "
        f"history's peak, {mib(m['history_peak_bytes'])} | — |",
        f"| one Undo (restore, list refilled when it changed) | {m['undo_ms']:.2f} ms | one "
        f"CORRECT, {m['correct_ms']:.2f} ms | — |",
        f"| one Redo | {m['redo_ms']:.2f} ms | one CORRECT, {m['correct_ms']:.2f} ms | — |",
        END,
    ]), failed


def main():
    program, image, output = sys.argv[1:4]
    text, failed = section([run(program, image) for _ in range(RUNS)])
    try:
        with open(output) as f:
            old = f.read()
    except FileNotFoundError:
        old = ""
    if BEGIN in old and END in old:
        new = old[:old.index(BEGIN)] + text + old[old.index(END) + len(END):]
    else:
        new = old.rstrip("\n") + "\n\n" + text + "\n"
    with open(output, "w") as f:
        f.write(new)
    print(text)
    if failed:
        sys.exit("undo history: " + "; ".join(failed))


if __name__ == "__main__":
    main()
