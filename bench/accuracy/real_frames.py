#!/usr/bin/python3
"""Writes the "Real frames" section of docs/accuracy.md: find with its
defaults on every frame of shared/realdata, beside the best an expert gets by
picking the band height and the order by hand, and, for the ADRESS photon
frames, beside the beamline's own curvature coefficients.

usage: real_frames.py ROWSHIFT-CLI REALDATA ACCURACY.md

Replaces what lies between <!-- BEGIN real frames --> and
<!-- END real frames -->, or adds the section at the end. Frames that are not
there are left out of the table, and said so. Exits 1 after writing the
section when find refused a frame with its defaults, or when the curve it
found on an ADRESS frame lies further from the beamline's than half the
width (FWHM) of the line the beamline's curve makes.
"""
import json
import pathlib
import subprocess
import sys

import h5py
import numpy as np
import tifffile

BEGIN = "<!-- BEGIN real frames -->"
END = "<!-- END real frames -->"
FRAMES = [
    "rixs_ccd_lsco_0040.tif",
    "rixs_events_co_0609_d1.tif",
    "rixs_events_co_0610_d1.tif",
    "rixs_events_co_0611_d1.tif",
    "arc_sprat_xe_20180810_13.tif",
    "arc_sprat_xe_20180810_28.tif",
    "arc_sprat_xe_20190516_55.tif",
    "arc_sprat_xe_20190516_57.tif",
    "arc_int_ids_cuar_cune.tif",
]
# What an expert would try by hand: bands of 1 to 256 rows, orders 1 to 4.
HAND_BINS = [1, 2, 4, 8, 16, 32, 64, 128, 256]
HAND_ORDERS = [1, 2, 3, 4]


def find(cli, frame, *options):
    """find's JSON report, or None and find's message when it refuses the
    frame (exit status 1). Any other failure (a crash, a command line find
    does not take) ends the run: it is no refusal to put in the table."""
    run = subprocess.run([cli, "find", str(frame), "--json", *options],
                         capture_output=True, text=True)
    if run.returncode == 0:
        return json.loads(run.stdout), ""
    said = run.stderr.strip() or f"exit status {run.returncode}"
    if run.returncode != 1:
        sys.exit(f"rowshift-cli find {frame.name} {' '.join(options)} failed "
                 f"({run.returncode}): {said}")
    return None, said


def after(report):
    """The FWHM after the whole-pixel correction (what apply does by default)."""
    value = report["fwhm"]["whole"]
    return value if value is not None else float("inf")


def line_columns(report):
    """The line's column at every height y, from the calibration."""
    calibration = report["calibration"]
    base = calibration["referenceLine"]["intercept"] + calibration["zero"]["offset"]
    return np.array(report["shifts"]) + base


def peak_fwhm(profile):
    """The main peak's FWHM above the median, as find measures it."""
    profile = np.asarray(profile, float)
    peak = int(np.argmax(profile))
    half = np.median(profile) + (profile[peak] - np.median(profile)) / 2

    def crossing(step):
        i = peak
        while 0 <= i + step < len(profile):
            inside, outside = profile[i], profile[i + step]
            if outside <= half:
                return i + step * (inside - half) / (inside - outside)
            i += step
        return float("nan")

    return crossing(+1) - crossing(-1)


def fwhm_with_curve(frame, cf1, cf2):
    """The FWHM after moving every pixel row r left by the beamline's line
    position at x = r + 0.5 (less its least value), in whole pixels as apply
    does; what leaves the frame is lost."""
    image = tifffile.imread(frame).astype(float)
    x = np.arange(image.shape[0]) + 0.5
    position = cf1 * x + cf2 * x**2
    shifts = np.rint(position - position.min()).astype(int)
    total = np.zeros(image.shape[1])
    for row, shift in zip(image, shifts):
        total[:len(row) - shift] += row[shift:]
    return peak_fwhm(total)


def beamline_comparison(report, raw):
    """The found curve as the beamline writes its own, and the difference.

    The TIFF's pixel row r holds the events with floor(x) = r and its column
    c those with floor(y) = c (x runs along the 1632-pixel axis, y along the
    800-pixel one): the height y_cal = 1631 - r is x = 1631.5 - y_cal at the
    pixel's centre, and the line's column c is y = c + 0.5. The beamline's
    line position is c0 + CF1 x + CF2 x^2.
    """
    with h5py.File(raw, "r") as f:
        attributes = f["entry/instrument/NDAttributes"]
        cf1 = float(np.ravel(attributes["CurvatureCF1"][()])[0])
        cf2 = float(np.ravel(attributes["CurvatureCF2"][()])[0])
    columns = line_columns(report)
    height = len(columns)
    rows = report["measuredRows"] or {"from": 0, "to": height - 1}
    y_cal = np.arange(rows["from"], rows["to"] + 1)
    x = (height - 0.5) - y_cal
    position = columns[y_cal] + 0.5
    found2, found1, _ = np.polyfit(x, position, 2)
    everywhere = np.arange(height) + 0.5
    ours = np.interp(everywhere, x[::-1], position[::-1])
    theirs = cf1 * everywhere + cf2 * everywhere**2
    difference = (ours - theirs) - np.mean(ours - theirs)
    return cf1, cf2, found1, found2, float(np.max(np.abs(difference)))


def method_text(report):
    """How find measured the frame: the band height, or every lit pixel."""
    return "every lit pixel" if report.get("method") == "pixels" else f"bands of {report['bin']}"


def main(cli, realdata, accuracy):
    realdata = pathlib.Path(realdata)
    table = []
    beamline = []
    missing = []
    photons = []
    failures = []
    for name in FRAMES:
        frame = realdata / name
        if not frame.exists():
            missing.append(name)
            continue
        if name.startswith("rixs_events_co_"):
            photons.append(f"{tifffile.imread(frame).sum():.0f}")
        auto, refusal = find(cli, frame)
        if auto is None:
            failures.append(f"{name}: find refused it: {refusal}")
            table.append(f"| `{name}` | refused: {refusal} | | | | | | | | |")
            continue
        best = None
        for b in HAND_BINS:
            for order in HAND_ORDERS:
                report, _ = find(cli, frame, "--bin", str(b), "--order", str(order))
                if report and (best is None or after(report) < after(best[2])):
                    best = (b, order, report)
        by_hand, versus = "refused at every bin and order", ""
        if best:
            by_hand = f"{after(best[2]):.2f} (bin {best[0]}, order {best[1]})"
            versus = f"{100 * (after(auto) / after(best[2]) - 1):+.1f} %"
        print(f"{name}: auto {after(auto):.2f}, by hand {by_hand}", file=sys.stderr)
        shifts = auto["shifts"]
        rows = auto["measuredRows"] or {"from": 0, "to": len(shifts) - 1}
        table.append(
            f"| `{name}` | {auto['fwhm']['before']:.2f} | {after(auto):.2f} | {by_hand} | "
            f"{versus} | {max(shifts) - min(shifts):.2f} | {rows['from']}..{rows['to']} of "
            f"{len(shifts)} | {method_text(auto)} | {auto['order']} | "
            f"{100 * auto['fwhm']['keptShare']:.0f} % |")
        if name.startswith("rixs_events_co_"):
            raw = realdata / "raw" / (name.replace("rixs_events_co_", "Co_").replace(".tif", ".h5"))
            if raw.exists():
                cf1, cf2, found1, found2, largest = beamline_comparison(auto, raw)
                width = fwhm_with_curve(frame, cf1, cf2)
                within = largest <= width / 2
                if not within:
                    failures.append(f"{name}: the found curve lies {largest:.2f} px from the "
                                    f"beamline's, more than half the line's width "
                                    f"({width / 2:.2f} px)")
                beamline.append(f"| `{name}` | {cf1:.6f} | {found1:.6f} | {cf2:.3e} | "
                                f"{found2:.3e} | {largest:.2f} | {width:.2f} | "
                                f"{'yes' if within else '**no**'} | {after(auto):.2f} |")

    lines = [
        BEGIN,
        "## Real frames",
        "",
        "<!-- Written by bench/accuracy/real_frames.py (from make-accuracy.sh); do not edit by "
        "hand. -->",
        "",
        "`rowshift-cli find` with no options on every frame of `shared/realdata` (see its "
        "README: a RIXS CCD frame with a 43 px tilt, bias and cosmic-ray hits; photon-event "
        f"frames holding {', '.join(photons)} counts (photons) in all; arc lamps whose slit "
        "lights only part of the rows). \"By hand\" is the best an expert gets by trying every band height "
        f"({', '.join(map(str, HAND_BINS))} rows) with every order "
        f"({', '.join(map(str, HAND_ORDERS))}) and keeping the sharpest result: a choice made "
        "with the answer in view, so on the sparse frames it also picks the luckiest noise. "
        "FWHM is that of the column sum's main peak in pixels, after the whole-pixel "
        "correction `apply` makes by default. \"Rows measured\" are the heights from the first "
        "to the last band used; beyond them the shift is held. \"Kept\" is the share of the "
        "line's counts the correction keeps in the frame.",
        "",
        "| frame | FWHM before | FWHM after | best by hand | after vs by hand | shift span (px) | "
        "rows measured | measured on | order chosen | kept |",
        "|---|---|---|---|---|---|---|---|---|---|",
        *table,
        "",
    ]
    if beamline:
        lines += [
            "For the ADRESS photon frames the raw files hold the beamline's own curvature, the "
            "line's position c + CF1·x + CF2·x² with x along the 1632-pixel axis. The TIFF "
            "holds the events with ⌊x⌋ in pixel row r and ⌊y⌋ in column c, so height y_cal = "
            "1631 − r is x = 1631.5 − y_cal at a pixel's centre, and column c is position "
            "c + 0.5. The curve `find` wrote, refitted as c + CF1·x + CF2·x² over the measured "
            "rows, beside the beamline's, and the largest difference of the two curves over "
            "the frame once their mean offset is taken off; and the FWHM after correcting the "
            "frame with the beamline's curve (whole pixels, measured as find measures it) beside "
            "that after find's own. On a frame of a few hundred photons the FWHM of any one "
            "correction is itself noisy: the best of many tries by hand is the luckiest of them, "
            "and the beamline's curve, set apart from the frame, is the fairer yardstick. The "
            "found curve must lie within half that line's width (its FWHM with the beamline's "
            "curve) of the beamline's everywhere: a row placed further off would lie beside the "
            "line's half maximum rather than in it (tests/tst_find_cli.cpp holds find to the "
            "same).",
            "",
            "| frame | CF1 beamline | CF1 found | CF2 beamline | CF2 found | largest difference (px) "
            "| FWHM, beamline's curve | within half of it | FWHM, find's |",
            "|---|---|---|---|---|---|---|---|---|",
            *beamline,
            "",
        ]
    if missing:
        lines += [f"Not found, so not in the table: {', '.join(missing)}.", ""]
    lines.append(END)
    section = "\n".join(lines) + "\n"

    path = pathlib.Path(accuracy)
    text = path.read_text() if path.exists() else ""
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        tail = rest.split(END, 1)[1].lstrip("\n")
        text = head + section + ("\n" + tail if tail else "")
    else:
        text = text.rstrip("\n") + "\n\n" + section
    path.write_text(text)
    if failures:
        sys.exit("real frames: " + "; ".join(failures))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
