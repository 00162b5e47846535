#pragma once

#include "frame/FrameSource.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace rowshift {

// Where the frames of an HDF5 (NeXus) file are when the user names the file
// alone, or a group of it.

// A dataset that could be frames: 2-D or 3-D, of numbers.
struct FrameDatasetShape {
    QString path;              // begins with "/"
    std::vector<qint64> shape; // as stored, slowest axis first
};

// "3 x 512 x 1024".
QString shapeText(const std::vector<qint64>& shape);

// The datasets of an HDF5 file that could be frames, in the order the file
// stores them (hard links, and external links that lead to datasets), and
// the external links among them that lead nowhere (a data file missing).
struct FrameDatasetWalk {
    std::vector<FrameDatasetShape> datasets;
    QStringList brokenLinks;
    QString error; // names the file

    bool ok() const { return error.isEmpty(); }
};
FrameDatasetWalk walkFrameDatasets(const QString& file);

// The dataset or datasets (one series, in order) that hold the frames of
// `file` below `within` (a group; "/" for the whole file; a dataset is
// itself):
// - the NeXus way first: `default` attributes followed from the group down to
//   an NXdata group, and its `signal`; an NXdata without `signal` holding a
//   detector's data_000001, data_000002 ... links gives them all;
// - else the only 2-D or 3-D dataset of numbers, or the data_NNNNNN datasets
//   of one group;
// - else a refusal that lists the datasets that could be frames with their
//   shapes and says how to name one.
// Every message names the file as HDF5.
struct NexusData {
    QStringList datasets;
    QString error;

    bool ok() const { return error.isEmpty(); }
};
NexusData resolveNexusData(const QString& file, const QString& within = QStringLiteral("/"));

// The frames that resolveNexusData finds, as one source.
OpenedFrameSource openNexusFrameSource(const QString& file,
                                       const QString& within = QStringLiteral("/"));

} // namespace rowshift
