#pragma once

#include "frame/FitsImages.h"
#include "frame/Frame.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace rowshift {

// A FITS file made like the image a FITS input holds: the input image's
// header kept (every keyword, BITPIX, BZERO and BSCALE among them), so that
// the frames are stored as the input stored its values, and frames of the
// input's size added one by one. It is plain FITS, the image in the primary
// HDU, whatever the input was (gzip or tile compression are not redone).
// The file is made in memory; the caller writes its bytes, all or nothing.
class FitsFrameWriter {
public:
    // Nothing, and error set naming the input, when its image cannot be
    // opened.
    static std::unique_ptr<FitsFrameWriter> like(const FitsInput& input, QString& error);
    ~FitsFrameWriter();
    FitsFrameWriter(const FitsFrameWriter&) = delete;
    FitsFrameWriter& operator=(const FitsFrameWriter&) = delete;

    // An empty string on success, else a message naming the input; after
    // a failure the writer only discards. `output` names the file in
    // messages.
    [[nodiscard]] QString addFrame(const Frame& frame, const QString& output);
    // The file's bytes once every frame of the image was added; empty and
    // error set otherwise.
    QByteArray finish(const QString& output, QString& error);

private:
    FitsFrameWriter() = default;

    FitsImage m_input;
    void* m_buffer = nullptr; // cfitsio's memory file, grown with realloc
    std::size_t m_bufferSize = 0;
    FitsHandle m_output;
    int m_added = 0;
    bool m_broken = false;
};

} // namespace rowshift
