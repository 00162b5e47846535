#pragma once

#include "frame/Frame.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <hdf5.h>

#include <vector>

namespace rowshift {

// Writing HDF5 fixtures with the HDF5 C library itself.

struct Hdf5DatasetLayout {
    QString path = QStringLiteral("/entry/data"); // groups on the way are created
    std::vector<hsize_t> dims;
    hid_t fileType = H5T_STD_U16LE;
    hid_t memoryType = H5T_NATIVE_UINT16;
    const void* data = nullptr;      // dims' product samples of memoryType; nullptr: none
    std::vector<hsize_t> chunk = {}; // empty: contiguous
    bool gzip = false;
};

// Writes the datasets into a new `file` (replacing it). false on any failure.
inline bool writeHdf5File(const QString& file, const std::vector<Hdf5DatasetLayout>& datasets) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t out =
        H5Fcreate(QFile::encodeName(file).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (out < 0)
        return false;
    bool ok = true;
    for (const Hdf5DatasetLayout& layout : datasets) {
        const hid_t space = H5Screate_simple(int(layout.dims.size()), layout.dims.data(), nullptr);
        const hid_t links = H5Pcreate(H5P_LINK_CREATE);
        H5Pset_create_intermediate_group(links, 1);
        const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
        if (!layout.chunk.empty())
            H5Pset_chunk(creation, int(layout.chunk.size()), layout.chunk.data());
        if (layout.gzip)
            H5Pset_deflate(creation, 4);
        const hid_t dataset = H5Dcreate2(out, layout.path.toUtf8().constData(), layout.fileType,
                                         space, links, creation, H5P_DEFAULT);
        ok = ok && dataset >= 0 &&
             (!layout.data || H5Dwrite(dataset, layout.memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                                       layout.data) >= 0);
        if (dataset >= 0)
            H5Dclose(dataset);
        H5Pclose(creation);
        H5Pclose(links);
        H5Sclose(space);
    }
    return H5Fclose(out) >= 0 && ok;
}

// uint16 frames of one size as a 3-D dataset, one chunk per frame.
inline bool writeFramesHdf5(const QString& file, const QString& path,
                            const std::vector<Frame>& frames) {
    const hsize_t height = hsize_t(frames.front().height()),
                  width = hsize_t(frames.front().width());
    std::vector<std::uint16_t> samples;
    for (const Frame& frame : frames)
        for (std::uint16_t value : frame.samples<std::uint16_t>())
            samples.push_back(value);
    Hdf5DatasetLayout layout;
    layout.path = path;
    layout.dims = {hsize_t(frames.size()), height, width};
    layout.data = samples.data();
    layout.chunk = {1, height, width};
    return writeHdf5File(file, {layout});
}

} // namespace rowshift
