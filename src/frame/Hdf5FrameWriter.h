#pragma once

#include "frame/Frame.h"
#include "frame/NexusProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace rowshift {

// An HDF5 file made like an input file whose frames are replaced: every
// group, dataset, link and attribute of the input is copied as it is,
// except the datasets of the frames, which are made anew at the same paths
// with the same stored type, chunks and filters (a virtual dataset becomes
// one of chunks of one frame) and filled with the frames added one by one.
// What made it is recorded as an NXprocess `rowshift_apply` in the NXentry
// that holds the frames (or at the root). The file is made in memory; the
// caller writes its bytes, all or nothing.
class Hdf5FrameWriter {
public:
    // `datasets`: the frames' datasets of `file`, in order, as one series.
    // A dataset named through soft links is replaced where it is stored, and
    // the links are kept.
    // Nothing, and error set naming the file, when it cannot be copied.
    static std::unique_ptr<Hdf5FrameWriter> like(const QString& file, const QStringList& datasets,
                                                 const NexusProcess& process, QString& error);
    ~Hdf5FrameWriter();
    Hdf5FrameWriter(const Hdf5FrameWriter&) = delete;
    Hdf5FrameWriter& operator=(const Hdf5FrameWriter&) = delete;

    // Frames in the order of the series, of the input's size; the sample
    // type is converted back to the stored type by HDF5. Empty, or a
    // message naming `output`; after a failure the writer only discards.
    [[nodiscard]] QString addFrame(const Frame& frame, const QString& output);
    // The file's bytes once every frame was added; empty and error set
    // otherwise.
    QByteArray finish(const QString& output, QString& error);

private:
    struct Part;
    Hdf5FrameWriter();

    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace rowshift
