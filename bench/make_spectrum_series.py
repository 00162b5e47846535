#!/usr/bin/python3
"""Writes the spectrum benchmark's series: FRAMES frames of 2048 x 2048
uint16 as one 3-D HDF5 dataset /entry/data (one chunk per frame,
uncompressed), and the calibration that straightens them.

usage: make_spectrum_series.py FRAMES SERIES.h5 CALIBRATION.json [SIZE]

Each frame holds five emission lines of Gaussian profile (sigma 1.5
columns) bent by a parabola of 12 columns over the rows, moved by a small
random drift, over a background of 100 counts, with Poisson noise (seed 13).
"""
import json
import sys

import h5py
import numpy as np


def main():
    frames, series, calibration = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    size = int(sys.argv[4]) if len(sys.argv) > 4 else 2048
    height = width = size
    middle = (height - 1) / 2
    curve = 12 / middle**2  # deviation(y) = curve (y - middle)^2, zero at its minimum
    coefficients = [curve * middle**2, -2 * curve * middle, curve]
    with open(calibration, "w") as f:
        json.dump({
            "format": "rowshift-calibration", "version": 1, "width": width, "height": height,
            "referenceLine": {"slope": 0, "intercept": width / 2},
            "deviation": {"variable": "y", "basis": "monomial", "arithmetic": "double",
                          "order": 2, "coefficients": coefficients},
            "zero": {"rule": "minimum", "offset": 0},
            "origin": {"program": "bench/make_spectrum_series.py",
                       "created": "2026-12-12T00:00:00Z", "trace": []},
        }, f, indent=1)

    rng = np.random.default_rng(13)
    y = height - 1 - np.arange(height)  # the height of each pixel row
    bend = curve * (y - middle) ** 2
    columns = np.arange(width) + 0.5
    lines = [(0.2, 300.0), (0.35, 120.0), (0.5, 600.0), (0.62, 80.0), (0.8, 250.0)]
    with h5py.File(series, "w") as f:
        data = f.create_dataset("/entry/data", (frames, height, width), dtype="<u2",
                                chunks=(1, height, width))
        for i in range(frames):
            drift = rng.uniform(-1.5, 1.5)
            mean = np.full((height, width), 100.0)
            for where, peak in lines:
                centre = where * width + bend[:, None] + drift
                mean += peak * np.exp(-0.5 * ((columns[None, :] - centre) / 1.5) ** 2)
            data[i] = rng.poisson(mean).astype("<u2")


if __name__ == "__main__":
    main()
