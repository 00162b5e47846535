#pragma once

#include "frame/Frame.h"
#include "frame/TiffMessages.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>

namespace rowshift {

// Writing frames to files. Every write is all or nothing: the data goes to a
// temporary file beside the target, which is flushed to disk and renamed
// over the target only once complete. On any failure the target keeps its
// old bytes, if it had any, and no temporary file is left behind. Messages
// name the file.

// A TIFF written page by page, for a series of any length in the memory of
// one frame: open, addFrame for each page, commit. Destroying a writer that
// was not committed removes its temporary file. Pages keep their size and
// sample type exactly (uncompressed, one grey sample per pixel, top row
// first), so that reading the file gives the same frames back.
class TiffFrameWriter {
public:
    // expectedBytes: the samples' total size, when known; beyond what a
    // classic TIFF can address, the file is written as a BigTIFF.
    static std::unique_ptr<TiffFrameWriter> open(const QString& fileName, QString& error,
                                                 std::uint64_t expectedBytes = 0);
    // The same onto a new, empty file that the caller has created and will
    // sync and give its name (a BatchWriter's staged file): the descriptor
    // stays the caller's, and finish() completes the TIFF in it. fileName
    // names the file in messages.
    static std::unique_ptr<TiffFrameWriter> openOn(int descriptor, const QString& fileName,
                                                   QString& error, std::uint64_t expectedBytes = 0);
    ~TiffFrameWriter();
    TiffFrameWriter(const TiffFrameWriter&) = delete;
    TiffFrameWriter& operator=(const TiffFrameWriter&) = delete;

    // An empty string on success, else a message naming the file; after a
    // failure the writer only discards.
    [[nodiscard]] QString addFrame(const Frame& frame);
    // Finishes the file, flushes it to disk and renames it to its name.
    [[nodiscard]] QString commit();
    // Finishes a file opened with openOn; its writer syncs and names it.
    [[nodiscard]] QString finish();

private:
    TiffFrameWriter(QString fileName, QString temporaryName);
    // Starts the TIFF on descriptor, which libtiff then owns; nothing and
    // error set on failure (descriptor closed).
    static std::unique_ptr<TiffFrameWriter> start(int descriptor, const QString& fileName,
                                                  const QString& temporaryName, QString& error,
                                                  std::uint64_t expectedBytes);
    QString failed(const QString& what);
    QString unfinishable();
    void discard();

    QString m_fileName;
    QString m_temporaryName;
    TiffMessages m_messages; // before m_tiff: libtiff reports to it until it is closed
    TiffHandle m_tiff;
    bool m_broken = false;
    int m_pages = 0;
};

// All frames as the pages of one TIFF.
[[nodiscard]] QString writeTiffFrames(const QString& fileName, std::span<const Frame> frames);

// One frame through Qt's image writers: "png" takes uint8 or uint16 frames
// (8- or 16-bit grey), "bmp" uint8 frames (written as saveImage writes: a
// 24-bit bitmap of grey pixels). Other sample types are refused with a
// message that names TIFF as the format that holds them.
[[nodiscard]] QString writeImageFrame(const QString& fileName, const Frame& frame,
                                      const char* format);

} // namespace rowshift
