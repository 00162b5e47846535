#!/usr/bin/python3
"""Checks that two folders of corrected TIFF frames agree: the same COUNT
file names, the same shape and sample type, and samples within one count of
each other (the references compute in double precision, rowshift-cli in
single precision for 16-bit samples, so a value may round the other way).
Prints one line of findings; exits 1 on any larger difference.

usage: compare_frames.py OURS THEIRS COUNT NAME
"""
import os
import sys

import numpy as np
import tifffile


def main():
    ours, theirs, count, name = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    names = sorted(os.listdir(ours))
    if names != sorted(os.listdir(theirs)) or len(names) != count:
        print(f"MISMATCH ({name}): {len(names)} files in {ours}, {len(os.listdir(theirs))} in "
              f"{theirs}, {count} expected")
        return 1
    largest = 0
    differing = 0
    total = 0
    for file_name in names:
        a = tifffile.imread(os.path.join(ours, file_name))
        b = tifffile.imread(os.path.join(theirs, file_name))
        if a.shape != b.shape or a.dtype != b.dtype:
            print(f"MISMATCH ({name}): {file_name} is {a.shape} {a.dtype} against "
                  f"{b.shape} {b.dtype}")
            return 1
        difference = np.abs(a.astype(np.float64) - b.astype(np.float64))
        largest = max(largest, float(difference.max()))
        differing += int(np.count_nonzero(difference))
        total += difference.size
    verdict = "agree" if largest <= 1 else "MISMATCH"
    print(f"{verdict} ({name}): {count} files, largest difference {largest:g} count(s), "
          f"{differing} of {total} samples differ ({100 * differing / total:.4f} %)")
    return 0 if largest <= 1 else 1


if __name__ == "__main__":
    sys.exit(main())
