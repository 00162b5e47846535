#!/usr/bin/python3
"""Writes the photon events section of docs/performance.md from one run of
bench_events.

usage: write_events_section.py EVENTS.json PERFORMANCE.md

Replaces what lies between <!-- BEGIN events --> and <!-- END events -->, or
adds the section at the end when the markers are not there yet. The rest of
the page is left as it is. Exits 1, writing nothing, when a benchmark of
the section failed or is missing from the run.
"""
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from benchmark_json import medians as benchmark_medians, milliseconds  # noqa: E402

BEGIN = "<!-- BEGIN events -->"
END = "<!-- END events -->"
CENTROID_TARGET_MS = 10
SPECTRUM_TARGET_MS = 200


def medians(path):
    """Median CPU and wall-clock time per benchmark, in milliseconds, and
    the counters of each."""
    entries, context = benchmark_medians(path, ["BM_PlainSum", "BM_Centroid",
                                                "BM_EventSpectrum"])
    out = {name: (milliseconds(e, "cpu_time"), milliseconds(e, "real_time"))
           for name, e in entries.items()}
    return out, entries, context


def verdict(measured, target):
    return "within" if measured <= target else "over"


def section(times, counters, context):
    plain = times["BM_PlainSum"][0]
    centroid = times["BM_Centroid"][0]
    spectrum = times["BM_EventSpectrum"][0]
    events = int(counters["BM_Centroid"].get("events", 0))
    lines = [
        BEGIN,
        "## Photon events: centroid and spectrum --events",
        "",
        "<!-- Written by bench/events/bench-events.sh; do not edit by hand. -->",
        "",
        "`centroidFrame` on a 2048 × 2048 uint16 frame (8 MiB) holding 10 000 single photons "
        "(charge clouds of σ 0.4 px, about 1 % of the pixels above the threshold) on a bias "
        f"with read noise; it found {events} events. Beside it, a plain sum over every "
        "sample, the least any pass over the frame costs. `eventSpectrum` moves 10⁷ events "
        "each by the calibration's exact shift at its own height (an order-2 Legendre "
        "polynomial) and bins them at 1/4 column (`bench/bench_events.cpp`). Median of 5 "
        "repetitions, CPU time of the one thread (wall-clock time beside it).",
        "",
        "| what | CPU ms | wall ms | × plain sum | target ms |",
        "|---|---|---|---|---|",
        f"| plain sum over the frame (the reference) | {plain:.2f} | {times['BM_PlainSum'][1]:.2f} | 1.0 | |",
        f"| centroid, one frame | {centroid:.2f} | {times['BM_Centroid'][1]:.2f} | "
        f"{centroid / plain:.1f} | {CENTROID_TARGET_MS} |",
        f"| spectrum of 10⁷ events | {spectrum:.1f} | {times['BM_EventSpectrum'][1]:.1f} | | "
        f"{SPECTRUM_TARGET_MS} |",
        "",
        f"centroid took {centroid:.1f} ms, {verdict(centroid, CENTROID_TARGET_MS)} the target "
        f"of {CENTROID_TARGET_MS} ms; the spectrum of 10⁷ events {spectrum:.0f} ms, "
        f"{verdict(spectrum, SPECTRUM_TARGET_MS)} the target of {SPECTRUM_TARGET_MS} ms. "
        "centroid reads the frame's own samples in place (a float copy only when a dark "
        "frame is subtracted), takes the bias and noise from a histogram of an evenly spread "
        "sample of 65 536 pixels, and then tests every row for the threshold 32 pixels at a "
        "time; only the lit pixels cost more (their clusters and centres). The spectrum moves "
        "and bins the events in chunks of 4096, counting unweighted events in whole numbers.",
        "",
        f"Machine: {context.get('host_name', '?')}, {context.get('num_cpus', '?')} CPUs at "
        f"{context.get('mhz_per_cpu', '?')} MHz, load "
        f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}, {context.get('date', '')}.",
        END,
    ]
    return "\n".join(lines) + "\n"


def main():
    times, counters, context = medians(sys.argv[1])
    target = sys.argv[2]
    text = open(target).read() if os.path.exists(target) else ""
    new = section(times, counters, context)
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
