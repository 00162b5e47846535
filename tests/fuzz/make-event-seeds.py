#!/usr/bin/python3
"""Writes the seed corpus of the event-list fuzz targets: corpus/eventcsv
(CSV lists right and nearly right) and corpus/eventhdf5 (HDF5 lists of 2, 3
and 4 columns, with and without a "columns" attribute, and a few the reader
refuses). Needs Debian's python3-h5py; the files are committed so that a
fuzz run needs no Python."""

import os

import h5py
import numpy as np

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(folder, name, data):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    with open(os.path.join(HERE, folder, name), "wb") as f:
        f.write(data)


def hdf5(name, path, array, columns=None, **options):
    folder = os.path.join(HERE, "eventhdf5")
    os.makedirs(folder, exist_ok=True)
    with h5py.File(os.path.join(folder, name), "w", libver="latest") as f:
        dataset = f.create_dataset(path, data=array, **options)
        if columns is not None:
            dataset.attrs.create("columns", np.bytes_(columns))


def main():
    put("eventcsv", "xy.csv", b"x,y\n1.5,2\n3,4.25\n")
    put("eventcsv", "weights.csv", b"# photons\nframe, Y, weight, X\r\n0,2,1,1.5\n\n1,4,0.5,3\n")
    put("eventcsv", "centroid.csv", b"x,y,frame,intensity\n1.25,2.5,7,190.5\n3,4,8,201\n")
    put("eventcsv", "exponents.csv", b"x,y\n1e2,+2.5E-1\n-0.5,0\n")
    put("eventcsv", "bad-field.csv", b"x,y\n1,2,3\n")
    put("eventcsv", "no-header.csv", b"1,2\n3,4\n")
    events = np.array([[1.5, 2.0], [3.0, 4.25], [5.0, 0.0]])
    hdf5("pairs.h5", "/entry/analysis/events", events)
    hdf5("triples-f32.h5", "/events", np.column_stack([events, [1, 0.5, 2]]).astype("<f4"),
         chunks=(2, 3), compression="gzip")
    hdf5("centroid.h5", "/events", np.column_stack([events, [0, 1, 1], [190, 200, 210]]),
         columns="x,y,frame,intensity")
    hdf5("int-be.h5", "/entry/analysis/events", events.astype(">i4"))
    hdf5("rank1.h5", "/events", events[:, 0])
    hdf5("empty.h5", "/events", np.zeros((0, 2)))


if __name__ == "__main__":
    main()
