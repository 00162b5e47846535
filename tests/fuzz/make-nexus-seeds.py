#!/usr/bin/python3
"""Writes the seed corpora of fuzz_nexusdata (corpus/nexusdata: small NeXus
and HDF5 files with and without `default` attributes, several candidate
datasets, a detector's data parts, links that lead nowhere, LZF and
bitshuffle chunks) and fuzz_cbfframes (corpus/cbfframes: byte-offset CBF
files as fabio writes them, with the steps of every size byte offset
codes). Needs Debian's python3-h5py, python3-hdf5plugin and python3-fabio;
the files are committed so that a fuzz run needs no Python."""

import os

import h5py
import hdf5plugin
import numpy as np

# Text attributes are stored as fixed-length strings: variable-length ones
# live in a global heap, and this libhdf5 (1.10.8) can spin for minutes on a
# damaged global heap while reading them, inside the library; the reader
# itself reads both kinds (the Python tests write h5py's variable-length
# ones).
def text(value):
    return np.bytes_(value)


HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
CUBE = (np.arange(2 * 3 * 4) % 7).reshape(2, 3, 4).astype("<u2")


def nexus(name, build):
    folder = os.path.join(HERE, "nexusdata")
    os.makedirs(folder, exist_ok=True)
    with h5py.File(os.path.join(folder, name), "w", libver="earliest") as f:
        build(f)


def with_default(f):
    f.attrs["default"] = text("entry")
    entry = f.create_group("entry")
    entry.attrs.update({"NX_class": text("NXentry"), "default": text("data")})
    data = entry.create_group("data")
    data.attrs.update({"NX_class": text("NXdata"), "signal": text("frames")})
    data["frames"] = CUBE
    entry["dark"] = CUBE[0]


def data_parts(f):
    data = f.create_group("entry/data")
    data.attrs["NX_class"] = text("NXdata")
    data.create_dataset("data_000001", data=CUBE, chunks=(1, 3, 4), compression="lzf")
    data.create_dataset("data_000002", data=CUBE, chunks=(1, 3, 4),
                        **hdf5plugin.Bitshuffle(nelems=0, cname="lz4"))
    f["entry/data/data_000003"] = h5py.ExternalLink("missing_000003.h5", "/entry/data/data")
    detector = f.create_group("entry/instrument/detector")
    detector.attrs["NX_class"] = text("NXdetector")
    detector["pixel_mask"] = np.zeros((3, 4), np.uint32)


def several(f):
    f["a/one"] = CUBE
    f["b/two"] = CUBE[0].astype("<f4")
    f["c/line"] = np.arange(4)


def circular_default(f):
    f.attrs["default"] = text("entry")
    entry = f.create_group("entry")
    entry.attrs["default"] = text(".")
    entry["frames"] = CUBE


def bad_signal(f):
    data = f.create_group("entry")
    data.attrs.update({"NX_class": text("NXdata"), "signal": text("nothing")})
    data["frames"] = CUBE


def cbf(name, array):
    import fabio.cbfimage

    folder = os.path.join(HERE, "cbfframes")
    os.makedirs(folder, exist_ok=True)
    fabio.cbfimage.CbfImage(data=array).write(os.path.join(folder, name))


def main():
    nexus("default.nxs", with_default)
    nexus("data-parts.h5", data_parts)
    nexus("several.h5", several)
    nexus("circular-default.nxs", circular_default)
    nexus("bad-signal.nxs", bad_signal)
    frame = (np.arange(5 * 6) % 11).reshape(5, 6).astype(np.int32)
    cbf("small.cbf", frame)
    steps = frame.copy()
    steps[1, 2] = -1
    steps[2, 3] = 40_000  # a two-byte step
    steps[3, 4] = 3_000_000_000 // 2  # a four-byte step
    cbf("steps.cbf", steps)


if __name__ == "__main__":
    main()
