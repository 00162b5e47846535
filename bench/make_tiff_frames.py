#!/usr/bin/python3
"""Writes COUNT synthetic 2048 x 2048 detector frames as 16-bit grey TIFF
files into OUTDIR, and the calibration of their curvature as CALIBRATION.json:
a bright line that bows 60 pixels to the right towards top and bottom, under
fresh Poisson noise in every frame. The same seed gives the same files. With
FIELD.json, also a field calibration for the same frames (a shift that
changes along each row): the same bow at the right edge, half of it at the
left, so that every row is remapped rather than shifted.

usage: make_tiff_frames.py COUNT OUTDIR CALIBRATION.json [FIELD.json]
"""
import json
import os
import sys

import numpy as np
import tifffile

SIZE = 2048
BOW = 60.0


def deviation_coefficients():
    """60 ((y - 1024) / 1024)^2 as c0 + c1 y + c2 y^2, y up from the bottom row."""
    h = SIZE / 2
    return [BOW, -2 * BOW / h, BOW / (h * h)]


def main():
    count, out_dir, calibration_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    rng = np.random.default_rng(20261212)
    c = deviation_coefficients()
    y = (SIZE - 1 - np.arange(SIZE))[:, None]  # height of each pixel row
    centre = 700 + c[0] + c[1] * y + c[2] * y * y
    columns = np.arange(SIZE)[None, :]
    clean = 200 + 3000 * np.exp(-0.5 * ((columns - centre) / 3.0) ** 2)
    for k in range(count):
        frame = rng.poisson(clean).astype(np.uint16)
        tifffile.imwrite(os.path.join(out_dir, f"frame-{k:03d}.tif"), frame)

    trace = [[float(h), float(700 + c[0] + c[1] * h + c[2] * h * h), True]
             for h in range(0, SIZE, 128)]
    calibration = {
        "format": "rowshift-calibration",
        "version": 1,
        "width": SIZE,
        "height": SIZE,
        "referenceLine": {"slope": 0, "intercept": 700},
        "deviation": {"variable": "y", "basis": "monomial", "arithmetic": "double",
                      "order": 2, "coefficients": c},
        "zero": {"rule": "minimum", "offset": 0},
        "origin": {"trace": trace, "program": "bench/make_tiff_frames.py",
                   "created": "2026-12-12T00:00:00Z"},
    }
    with open(calibration_path, "w") as f:
        json.dump(calibration, f, indent=1)
    if len(sys.argv) > 4:
        with open(sys.argv[4], "w") as f:
            json.dump(field_calibration(), f, indent=1)


def field_calibration():
    """s(x, y) = 60 (0.75 + 0.25 P1(u)) t^2, u and t the column and the
    height mapped onto [-1, 1]; t^2 = (1 + 2 P2(t)) / 3."""
    left, right = BOW * 0.75 / 3, BOW * 0.25 / 3
    return {
        "format": "rowshift-calibration",
        "version": 3,
        "width": SIZE,
        "height": SIZE,
        "referenceLine": {"slope": 0, "intercept": 0},
        "deviation": {"variable": "x,y", "basis": "legendre", "arithmetic": "double",
                      "orderX": 1, "orderY": 2, "domainX": [0, SIZE - 1],
                      "domain": [0, SIZE - 1],
                      "coefficients": [[left, right], [0, 0], [2 * left, 2 * right]]},
        "zero": {"rule": "none", "offset": 0},
        # Two lines' traces at the bottom and the top row, where the bow is
        # greatest, for the record.
        "origin": {"lines": [{"column": float(x), "used": True,
                              "trace": [[float(h), float(x + BOW * (0.75 + 0.25 * (2 * x / (SIZE - 1) - 1))), True]
                                        for h in (0, SIZE - 1)]}
                             for x in (400, 1600)],
                   "program": "bench/make_tiff_frames.py", "created": "2026-12-12T00:00:00Z"},
    }


if __name__ == "__main__":
    main()
