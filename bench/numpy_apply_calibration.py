#!/usr/bin/python3
"""Straightens frames with a calibration file the way a scientist would write
it in numpy: the reference for `rowshift-cli apply --calibration --shift
linear`.

usage: numpy_apply_calibration.py numpy|scipy CAL.json OUTDIR IMAGE...

Row r (top = 0) moves left by the calibration's shift at height
y = height - 1 - r, by linear interpolation between the two source pixels
it falls between; vacated pixels become 0. "numpy" shifts the whole frame at
once with fancy indexing; "scipy" calls scipy.ndimage.shift on each row
(order 1, 0 outside the row, interpolated up to its edge). Integer samples are rounded to nearest and
clipped. The result is written to OUTDIR under the image's own name.
"""
import json
import os
import sys

import numpy as np
import tifffile
from numpy.polynomial import legendre, polynomial


def shifts_by_row(calibration):
    height = calibration["height"]
    d = calibration["deviation"]
    y = np.arange(height, dtype=np.float64)
    if d["basis"] == "legendre":
        low, high = d["domain"]
        deviation = legendre.legval((2 * y - (low + high)) / (high - low), d["coefficients"])
    else:
        deviation = polynomial.polyval(y, d["coefficients"])
    shifts = deviation - calibration["zero"]["offset"]
    return shifts[::-1]  # by pixel row, top first


def as_samples(values, dtype):
    if np.issubdtype(dtype, np.integer):
        info = np.iinfo(dtype)
        return np.clip(np.floor(values + 0.5), info.min, info.max).astype(dtype)
    return values.astype(dtype)


def shift_numpy(frame, shifts):
    height, width = frame.shape
    whole = np.floor(shifts).astype(np.int64)
    fraction = (shifts - whole)[:, None]
    source = np.arange(width)[None, :] + whole[:, None]
    padded = np.zeros((height, width + 2), dtype=np.float64)  # 0 outside the row
    padded[:, 1:-1] = frame
    rows = np.arange(height)[:, None]
    left = padded[rows, np.clip(source, -1, width) + 1]
    right = padded[rows, np.clip(source + 1, -1, width) + 1]
    return as_samples((1 - fraction) * left + fraction * right, frame.dtype)


def shift_scipy(frame, shifts):
    from scipy import ndimage
    out = np.empty(frame.shape, dtype=np.float64)
    values = frame.astype(np.float64)
    for r in range(frame.shape[0]):
        out[r] = ndimage.shift(values[r], -shifts[r], order=1, mode="grid-constant", cval=0.0)
    return as_samples(out, frame.dtype)


def main():
    method, calibration_path, out_dir, images = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    with open(calibration_path) as f:
        calibration = json.load(f)
    shifts = shifts_by_row(calibration)
    shift = shift_numpy if method == "numpy" else shift_scipy
    for path in images:
        frame = tifffile.imread(path)
        if frame.shape[-2] != calibration["height"]:
            sys.exit(f"{path}: {frame.shape[-2]} rows, the calibration is for "
                     f"{calibration['height']}")
        tifffile.imwrite(os.path.join(out_dir, os.path.basename(path)), shift(frame, shifts))


if __name__ == "__main__":
    main()
