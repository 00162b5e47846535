#!/usr/bin/python3
"""The reference for rowshift-cli spectrum: the same sum as a user would write
it with numpy and h5py. Every frame of the dataset is read, every row moved
left by its whole shift (floor(shift + 0.5), from a monomial calibration)
with the vacated end left out, and the rows summed down the columns.

usage: numpy_spectrum.py CALIBRATION.json SERIES.h5 DATASET OUT.npy
"""
import json
import sys

import h5py
import numpy as np


def main():
    with open(sys.argv[1]) as f:
        calibration = json.load(f)
    coefficients = calibration["deviation"]["coefficients"]
    offset = calibration["zero"]["offset"]
    with h5py.File(sys.argv[2], "r") as f:
        data = f[sys.argv[3]]
        frames, height, width = data.shape
        y = height - 1 - np.arange(height)
        shift = np.polynomial.polynomial.polyval(y, coefficients) - offset
        whole = np.floor(shift + 0.5).astype(np.int64)
        source = np.arange(width)[None, :] + whole[:, None]  # out[r, j] = in[r, j + k_r]
        inside = (source >= 0) & (source < width)
        source = np.clip(source, 0, width - 1)
        total = np.zeros(width)
        for i in range(frames):
            frame = data[i]
            moved = np.take_along_axis(frame, source, axis=1)
            total += np.where(inside, moved, 0).sum(axis=0, dtype=np.float64)
    np.save(sys.argv[4], total)


if __name__ == "__main__":
    main()
