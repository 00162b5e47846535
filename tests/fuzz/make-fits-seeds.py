#!/usr/bin/python3
"""Writes the seed corpus of fuzz_fitsframes into corpus/fitsframes: small
FITS files of every sample type and layout the reader meets (BZERO and
BSCALE conventions, a cube, an image extension, gzip and tile compression)
and a few it refuses (a table, 64-bit integers). Needs Debian's
python3-astropy; the files are committed so that a fuzz run needs no
Python."""

import gzip
import os

import numpy as np
from astropy.io import fits

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fitsframes")


def write(name, hdus):
    fits.HDUList(hdus).writeto(os.path.join(HERE, name), overwrite=True)


def main():
    os.makedirs(HERE, exist_ok=True)
    frame = (np.arange(3 * 4) % 7).reshape(3, 4)
    for dtype in ("u1", "i1", "i2", "u2", "i4", "u4", "f4", "f8", "i8"):
        write(f"frame-{dtype}.fits", [fits.PrimaryHDU(frame.astype(dtype))])
    scaled = fits.PrimaryHDU(frame.astype("i2"))
    scaled.header["BSCALE"] = 0.5
    scaled.header["BZERO"] = 100.0
    write("frame-scaled.fits", [scaled])
    write("cube-u2.fits", [fits.PrimaryHDU(np.stack([frame, frame + 1]).astype("u2"))])
    write("extension.fits", [fits.PrimaryHDU(), fits.ImageHDU(frame.astype("f4"))])
    table = fits.BinTableHDU.from_columns([fits.Column(name="x", format="E", array=[1.0, 2.0])])
    write("table.fits", [fits.PrimaryHDU(), table])
    write("tiles-rice.fits",
          [fits.PrimaryHDU(), fits.CompImageHDU(frame.astype("u2"), compression_type="RICE_1")])
    write("tiles-gzip.fits",
          [fits.PrimaryHDU(), fits.CompImageHDU(frame.astype("i4"), compression_type="GZIP_1")])
    with open(os.path.join(HERE, "frame-u2.fits"), "rb") as plain:
        with gzip.open(os.path.join(HERE, "frame-u2.fits.gz"), "wb") as packed:
            packed.write(plain.read())


if __name__ == "__main__":
    main()
