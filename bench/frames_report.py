#!/usr/bin/python3
"""Writes the frames section of docs/performance.md from one run of
bench/run-frames-benchmarks.sh, between <!-- BEGIN frames --> and
<!-- END frames -->; the rest of the file stays as it is (the section is
added at the end when the file has none).

usage: frames_report.py WORKDIR OUTPUT

WORKDIR holds what the run left: shift.json (Google Benchmark), tiffs.json
and bmps.json (time_processes.py), tiffs-check.txt, bmps-check.txt and
machine.txt. The notes (frames-notes.md) are filled in from the same run:
each {name} in them is one of the figures computed here. Exits 1 when an
output check failed (the section is written all the same, the check marked);
exits with a message, writing nothing, when a benchmark failed.
"""
import json
import os
import sys

import benchmark_json

BEGIN, END = "<!-- BEGIN frames -->", "<!-- END frames -->"


def load(path):
    with open(path) as f:
        return json.load(f)


def medians(path):
    """Median CPU time per benchmark, in microseconds (exits when one failed)."""
    entries, _ = benchmark_json.medians(path)
    return {name: 1e3 * benchmark_json.milliseconds(e, "cpu_time") for name, e in entries.items()}


def us(v):
    return f"{v:.0f} µs"


def ms(v):
    return f"{v:.0f} ms" if v < 10000 else f"{v / 1000:.1f} s"


def verdict(ok):
    return "met" if ok else "**missed**"


def section(work):
    with open(os.path.join(work, "machine.txt")) as f:
        machine = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    gb = medians(os.path.join(work, "shift.json"))
    tiffs = load(os.path.join(work, "tiffs.json"))
    bmps = load(os.path.join(work, "bmps.json"))
    checks = []
    for name in ("tiffs-check.txt", "bmps-check.txt"):
        found = [line.strip() for line in open(os.path.join(work, name)) if line.strip()]
        checks += found or [f"no findings in {name}: the comparison did not run to its end"]
    n_tiffs, n_bmps = machine["tiffs"], machine["frames"]

    rows = []

    def versus(operation, ours, name, reference, fmt, limit):
        ratio = ours / reference
        rows.append((operation, fmt(ours), name, fmt(reference), f"{ratio:.2f} ×",
                     f"≤ {limit:g} ×", verdict(ratio <= limit)))

    def faster(operation, ours, name, reference, fmt, limit):
        speedup = reference / ours
        rows.append((operation, fmt(ours), name, fmt(reference), f"{speedup:.1f} × faster",
                     f"≥ {limit:g} × faster", verdict(speedup >= limit)))

    linear, copy = gb["BM_Shift_Linear_UInt16"], gb["BM_Shift_PlainCopy_UInt16"]
    versus("`linear` shift, pixel work (`shiftFrameInto`, 2048 × 2048 uint16)", linear,
           "`memcpy` of the frame", copy, us, 2)
    versus("field calibration, `linear` remap, pixel work (`remapFrameInto`, 2048 × 2048 uint16)",
           gb["BM_Remap_Field_Linear_UInt16"], "`linear` row shifts of the same frame", linear,
           us, 2)
    versus("field calibration, `whole` remap, pixel work (2048 × 2048 uint16)",
           gb["BM_Remap_Field_Whole_UInt16"], "`whole` row shifts of the same frame",
           gb["BM_Shift_Whole_UInt16"], us, 2)
    ours = tiffs["ours"]["wall_ms"]
    tiff_op = f"`apply --calibration --shift linear`, {n_tiffs} TIFF files"
    versus(tiff_op, ours, "`cp`, then `sync --data` of the copies",
           tiffs["cp+sync"]["wall_ms"], ms, 1.5)
    versus(f"`apply --calibration` with a field calibration, `--shift linear`, {n_tiffs} TIFF "
           "files", tiffs["field"]["wall_ms"], "the same files with the row calibration", ours, ms, 2)
    faster(tiff_op, ours, "numpy script (vectorised)", tiffs["numpy"]["wall_ms"], ms, 10)
    faster(tiff_op, ours, "numpy script, `scipy.ndimage.shift` per row",
           tiffs["scipy"]["wall_ms"], ms, 10)
    ours = bmps["ours"]["wall_ms"]
    bmp_op = f"`apply --table`, {n_bmps} BMP files (512 × 512)"
    versus(bmp_op, ours, "`cp`, then `sync --data` of the copies", bmps["cp+sync"]["wall_ms"],
           ms, 1.2)
    faster(bmp_op, ours, "numpy + Pillow script", bmps["numpy"]["wall_ms"], ms, 5)

    context = [
        ("`whole` shift, pixel work (2048 × 2048 uint16)", us(gb["BM_Shift_Whole_UInt16"])),
        ("`linear` shift, pixel work (2048 × 2048 float32, twice the bytes)",
         us(gb["BM_Shift_Linear_Float32"])),
        (f"{n_tiffs} TIFF files, CPU time (user + system): rowshift-cli / cp + sync / numpy / "
         "scipy", " / ".join(ms(tiffs[n]["cpu_ms"]) for n in ("ours", "cp+sync", "numpy",
                                                               "scipy"))),
        (f"{n_tiffs} TIFF files, CPU time (user + system) of rowshift-cli: field calibration / "
         "row calibration", f"{ms(tiffs['field']['cpu_ms'])} / {ms(tiffs['ours']['cpu_ms'])}"),
        (f"{n_bmps} BMP files, CPU time (user + system): rowshift-cli / cp + sync / numpy",
         " / ".join(ms(bmps[n]["cpu_ms"]) for n in ("ours", "cp+sync", "numpy"))),
        (f"{n_tiffs} TIFF files, every run (wall, ms): rowshift-cli / cp + sync",
         ", ".join(f"{a[0]:.0f} / {b[0]:.0f}" for a, b in zip(tiffs["ours"]["runs"],
                                                             tiffs["cp+sync"]["runs"]))),
        (f"{n_bmps} BMP files, every run (wall, ms): rowshift-cli / cp + sync",
         ", ".join(f"{a[0]:.0f} / {b[0]:.0f}" for a, b in zip(bmps["ours"]["runs"],
                                                             bmps["cp+sync"]["runs"]))),
    ]

    lines = [
        BEGIN,
        "## Frames at full size, and durable batch writes",
        "",
        "Written by `bench/run-frames-benchmarks.sh` from one run (release build); do not edit",
        "by hand.",
        "",
        f"- Machine: {machine['cpu']}, {machine['cores']} cores, output on {machine['disk']}",
        f"- Date: {machine['date']}; load average {machine['load_start']} at the start, "
        f"{machine.get('load_end', '?')} at the end (the machine is shared)",
        f"- Build: {machine['compiler']}",
        "",
        "Pixel work is the median CPU time of five Google Benchmark repetitions. Whole",
        "processes are the median wall-clock time of repeated runs (3 for the TIFF files, 5 for",
        "the BMP files), each command once a round in turn with its references. The TIFF",
        "frames hold a line bowed by 60 pixels under Poisson noise; the calibration moves",
        "every row by its real-valued shift. rowshift-cli writes each output to a temporary",
        "file, starts its write-back at once, waits for the data of a group of files with one",
        "`fdatasync` each and only then renames them and syncs the folder, so every output is",
        "on disk under its name when the tool ends, as the copies are after `sync --data`.",
        "",
        "| Operation | rowshift | Reference | Reference figure | Ratio | Target | |",
        "|---|---|---|---|---|---|---|",
    ]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    lines += ["", "For context (no target):", "", "| Measure | Figure |", "|---|---|"]
    lines += [f"| {name} | {value} |" for name, value in context]
    failed = [c for c in checks if not c.startswith("agree") and not passed_bmp_check(c)]
    lines += ["", "Output checks:", ""]
    lines += [f"- **failed**: {c}" if c in failed else f"- {c}" for c in checks]
    notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "frames-notes.md")
    if os.path.exists(notes):
        lines += ["", fill_in(open(notes).read().strip(), note_figures(machine, gb, tiffs, bmps))]
    lines.append(END)
    return "\n".join(lines) + "\n", not failed


def passed_bmp_check(line):
    """compare_outputs.py's findings when the pixels agree."""
    return line.startswith("all ") or " have the same pixels under a different header" in line


def note_figures(machine, gb, tiffs, bmps):
    """The figures the notes quote, all from this run."""
    n_tiffs, n_bmps = int(machine["tiffs"]), int(machine["frames"])
    cores = int(machine["cores"])
    ours_cpu = bmps["ours"]["cpu_ms"]
    # Spread evenly over every core, the tool's CPU time is the least wall-clock
    # time it can take; the target asks for the script's time divided by 5.
    floor, wanted = ours_cpu / cores, bmps["numpy"]["wall_ms"] / 5
    if floor > wanted:
        bound = (f"Spread evenly over this machine's {cores} cores, the tool's CPU time alone "
                 f"({ours_cpu:.0f} ms) is {floor:.0f} ms of wall-clock time, more than the "
                 f"{wanted:.0f} ms that 5 × faster than the script would need.")
    else:
        bound = (f"Spread evenly over this machine's {cores} cores, the tool's CPU time "
                 f"({ours_cpu:.0f} ms) would allow {floor:.0f} ms of wall-clock time, within the "
                 f"{wanted:.0f} ms that 5 × faster than the script needs.")
    return {
        "linear_ratio": f"{gb['BM_Shift_Linear_UInt16'] / gb['BM_Shift_PlainCopy_UInt16']:.2f}",
        "bmp_ours_cpu_per_frame": f"{ours_cpu / n_bmps:.2f}",
        "bmp_numpy_cpu_per_frame": f"{bmps['numpy']['cpu_ms'] / n_bmps:.2f}",
        "bmp_bound_sentence": bound,
        "tiff_ours_cpu_per_frame": f"{tiffs['ours']['cpu_ms'] / n_tiffs:.1f}",
        "tiff_cp_cpu_per_frame": f"{tiffs['cp+sync']['cpu_ms'] / n_tiffs:.1f}",
        "shift_ms_per_frame": f"{gb['BM_Shift_Linear_UInt16'] / 1000:.1f}",
        "field_linear_ratio":
            f"{gb['BM_Remap_Field_Linear_UInt16'] / gb['BM_Shift_Linear_UInt16']:.2f}",
        "field_whole_ratio":
            f"{gb['BM_Remap_Field_Whole_UInt16'] / gb['BM_Shift_Whole_UInt16']:.2f}",
        "field_apply_ratio": f"{tiffs['field']['wall_ms'] / tiffs['ours']['wall_ms']:.2f}",
        "field_apply_cpu_ratio": f"{tiffs['field']['cpu_ms'] / tiffs['ours']['cpu_ms']:.2f}",
    }


def fill_in(notes, figures):
    """The notes with every {name} replaced by its figure; a name the run does
    not provide is an error, never left in the page."""
    return notes.format_map(figures)


def main():
    work, output = sys.argv[1], sys.argv[2]
    text, checks_passed = section(work)
    old = open(output).read() if os.path.exists(output) else ""
    if BEGIN in old and END in old:
        end = old.index(END) + len(END)
        new = old[:old.index(BEGIN)] + text.rstrip("\n") + old[end:]
    else:
        new = old.rstrip("\n") + ("\n\n" if old else "") + text
    with open(output + ".tmp", "w") as f:
        f.write(new)
    os.replace(output + ".tmp", output)
    if not checks_passed:
        print("frames benchmark: an output check failed (see the section)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
