#!/usr/bin/python3
"""Writes the seed corpus of fuzz_hdf5frames into corpus/hdf5frames: small
HDF5 files with a dataset at /entry/data or /data of every layout and
sample type the reader meets (3-D and 2-D, contiguous, chunked, compressed,
big-endian, float) and a few it refuses. Needs Debian's python3-h5py; the
files are committed so that a fuzz run needs no Python."""

import os

import h5py
import numpy as np

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "hdf5frames")


def write(name, path, array, **options):
    with h5py.File(os.path.join(HERE, name), "w", libver="latest") as f:
        f.create_dataset(path, data=array, **options)


def main():
    os.makedirs(HERE, exist_ok=True)
    cube = (np.arange(2 * 3 * 4) % 7).reshape(2, 3, 4)
    write("series-u16.h5", "/entry/data", cube.astype("<u2"))
    write("series-chunked-gzip.h5", "/entry/data", cube.astype(">u2"), chunks=(1, 3, 4),
          compression="gzip")
    write("frame-f32.h5", "/data", cube[0].astype("<f4") / 3)
    write("frame-f64-chunked.h5", "/data", cube[1].astype(">f8"), chunks=(2, 2))
    write("series-i16.h5", "/entry/data", cube.astype("<i2") - 3)
    write("series-u32-shuffle.h5", "/entry/data", cube.astype("<u4"), chunks=(2, 3, 2),
          shuffle=True, compression="gzip")
    write("rank1.h5", "/data", np.arange(5, dtype="u1"))
    write("int64.h5", "/data", cube[0].astype("<i8"))


if __name__ == "__main__":
    main()
