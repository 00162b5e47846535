/*
 * Writes frames as uncompressed grey TIFF pages, or one frame as PNG or BMP. TiffFrameWriter::open
 * checks the target, creates a randomly named temporary beside it and passes the descriptor to
 * libtiff; openOn instead duplicates a descriptor the caller keeps. Each addFrame writes one page
 * as strips followed by a directory. commit flushes, syncs and renames the temporary over the
 * target, while finish only flushes. A failure goes through failed and discard, which close the
 * TIFF, remove any temporary and set m_broken, so every later call is refused.
 */
#include "frame/FrameWriter.h"

#include "frame/QtMessageCapture.h"
#include "io/AtomicFile.h"
#include "io/ImageFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rowshift {

namespace {

QString shown(const QString& fileName) {
    return QDir::toNativeSeparators(fileName);
}

// Why a file of this name cannot be written, worded for the user; empty
// when it looks writable. Only regular files are replaced.
QString problemWithTarget(const QString& fileName) {
    if (fileName.isEmpty())
        return QStringLiteral("Could not save: no file name was given.");
    const QFileInfo target(fileName);
    if (target.isDir())
        return QStringLiteral("Could not save \"%1\": it is a folder, not a file.")
            .arg(shown(fileName));
    // Something that exists but is neither a folder nor a regular file (a device, pipe or socket)
    // is refused rather than replaced by the rename.
    if (target.exists() && !target.isFile())
        return QStringLiteral("Could not save \"%1\": it is not a regular file, so it is not "
                              "replaced.")
            .arg(shown(fileName));
    // absolutePath resolves a relative name against the working directory, so for "out.tif" the
    // current folder is the one checked.
    const QFileInfo folder(target.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("Could not save \"%1\": the folder \"%2\" does not exist.")
            .arg(shown(fileName), shown(folder.filePath()));
    return {};
}

// A new file beside fileName, created exclusively with the permissions a
// new file gets (or those of the file it will replace): its descriptor, or
// -1 with errno set.
int createTemporaryBeside(const QString& fileName, QString& temporaryName) {
    const QFileInfo target(fileName);
    // Only a name clash (EEXIST) tries another name; any other error returns at once with errno as
    // open set it. After 100 clashes the result is -1 and errno is still EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For example, "a.tif" becomes "a.tif." plus eight hexadecimal digits, zero-padded, in the
        // target's own folder so the later rename stays within that folder.
        temporaryName = QStringLiteral("%1.%2").arg(fileName).arg(
            QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const int descriptor = ::open(QFile::encodeName(temporaryName).constData(),
                                      O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST) {
            struct stat old {};
            // The replaced file's permission bits (07777 keeps the set-id and sticky bits and
            // drops the file type) go to the new file; if stat or fchmod fails, the umask-based
            // mode stays.
            if (descriptor >= 0 && target.exists() &&
                ::stat(QFile::encodeName(fileName).constData(), &old) == 0)
                ::fchmod(descriptor, old.st_mode & 07777);
            return descriptor;
        }
    }
    return -1;
}

// The three unsigned types share SAMPLEFORMAT_UINT; the sample width comes from BITSPERSAMPLE.
uint16_t tiffSampleFormat(SampleType type) {
    switch (type) {
    case SampleType::Int32:
        return SAMPLEFORMAT_INT;
    case SampleType::Float32:
        return SAMPLEFORMAT_IEEEFP;
    case SampleType::UInt8:
    case SampleType::UInt16:
    case SampleType::UInt32:
        break;
    }
    return SAMPLEFORMAT_UINT;
}

// Strips of about a megabyte: few enough calls, small enough buffers.
constexpr std::size_t StripBytes = std::size_t(1) << 20;

// A classic TIFF addresses 4 GiB; keep a margin for its directories.
constexpr std::uint64_t ClassicTiffBytes = (std::uint64_t(1) << 32) - (std::uint64_t(1) << 26);

} // namespace

TiffFrameWriter::TiffFrameWriter(QString fileName, QString temporaryName)
    : m_fileName(std::move(fileName)), m_temporaryName(std::move(temporaryName)) {}

std::unique_ptr<TiffFrameWriter> TiffFrameWriter::open(const QString& fileName, QString& error,
                                                       std::uint64_t expectedBytes) {
    // The target is checked before anything is created, so a refused name leaves no temporary file
    // behind.
    error = problemWithTarget(fileName);
    if (!error.isEmpty())
        return nullptr;
    QString temporaryName;
    const int descriptor = createTemporaryBeside(fileName, temporaryName);
    if (descriptor < 0) {
        // errno is read right after createTemporaryBeside, before another call can change it.
        error = QStringLiteral("Could not create \"%1\": %2.")
                    .arg(shown(fileName), QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    return start(descriptor, fileName, temporaryName, error, expectedBytes);
}

std::unique_ptr<TiffFrameWriter> TiffFrameWriter::openOn(int descriptor, const QString& fileName,
                                                         QString& error,
                                                         std::uint64_t expectedBytes) {
    // libtiff closes the descriptor it writes to; the caller keeps its own.
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    // If the duplicate fails, the caller's descriptor is untouched and still the caller's to
    // close.
    if (own < 0) {
        error = QStringLiteral("Could not write \"%1\": %2.")
                    .arg(shown(fileName), QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    // An empty temporary name marks a file the caller owns: discard then removes nothing, and
    // finish, not commit, completes it.
    return start(own, fileName, QString(), error, expectedBytes);
}

std::unique_ptr<TiffFrameWriter> TiffFrameWriter::start(int descriptor, const QString& fileName,
                                                        const QString& temporaryName,
                                                        QString& error,
                                                        std::uint64_t expectedBytes) {
    // The writer is built before libtiff opens so that m_messages already collects libtiff's
    // errors from the first call; failed reports the first one.
    std::unique_ptr<TiffFrameWriter> writer(new TiffFrameWriter(fileName, temporaryName));
    const TiffOptions options = tiffOptionsFor(writer->m_messages);
    // For example, 3000 frames of 1024 x 1024 uint16 are about 5.9 GiB, above ClassicTiffBytes (4
    // GiB less 64 MiB), so "w8" asks libtiff for a BigTIFF; the default 0 keeps a classic TIFF.
    const char* mode = expectedBytes > ClassicTiffBytes ? "w8" : "w";
    // libtiff's messages then name the file actually being written.
    const QString shownName = temporaryName.isEmpty() ? fileName : temporaryName;
    // libtiff owns the descriptor from here on: TIFFClose closes it.
    writer->m_tiff.reset(
        TIFFFdOpenExt(descriptor, QFile::encodeName(shownName).constData(), mode, options.get()));
    if (!writer->m_tiff) {
        ::close(descriptor);
        error = writer->failed(QStringLiteral("could not start the TIFF"));
        return nullptr;
    }
    return writer;
}

TiffFrameWriter::~TiffFrameWriter() {
    // An uncommitted writer loses its temporary file; after commit the temporary name is empty, so
    // nothing is removed.
    discard();
}

void TiffFrameWriter::discard() {
    // The TIFF is closed before the file is removed, so libtiff writes nothing to it afterwards.
    m_tiff.reset();
    if (!m_temporaryName.isEmpty())
        QFile::remove(m_temporaryName);
    m_temporaryName.clear();
    m_broken = true;
}

QString TiffFrameWriter::failed(const QString& what) {
    // libtiff's first reported error is preferred; errno covers failures libtiff does not report,
    // such as fdatasync or rename, and is read before discard's file removal can change it.
    const QString reason = m_messages.firstError.isEmpty()
                               ? QString::fromLocal8Bit(std::strerror(errno))
                               : m_messages.firstError;
    discard();
    return QStringLiteral("Could not write \"%1\": %2: %3. The old file, if any, is unchanged.")
        .arg(shown(m_fileName), what, reason);
}

QString TiffFrameWriter::addFrame(const Frame& frame) {
    if (m_broken)
        return QStringLiteral("Could not write \"%1\": an earlier page failed.")
            .arg(shown(m_fileName));
    // An empty frame breaks the whole file, so a series is never committed with a page missing.
    if (frame.isEmpty()) {
        discard();
        return QStringLiteral("Could not write \"%1\": page %2 is an empty frame.")
            .arg(shown(m_fileName))
            .arg(m_pages + 1);
    }
    TIFF* tiff = m_tiff.get();
    // About a megabyte of rows per strip, at least one row and at most the frame's height.
    // Example: 2048 uint16 columns are 4096 bytes a row, so 1048576 / 4096 = 256 rows per strip.
    const uint32_t rowsPerStrip = uint32_t(
        std::clamp<std::size_t>(StripBytes / frame.rowBytes(), 1, std::size_t(frame.height())));
    // Every tag is set again for each page because each written directory leaves the next one
    // starting from defaults.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(frame.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(frame.height()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8 * sampleSize(frame.type())));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, tiffSampleFormat(frame.type()));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const std::byte* samples = frame.bytes().data();
    // The strip number and its top row advance together; with 1000 rows of 256 per strip, the
    // strips start at rows 0, 256, 512 and 768.
    for (uint32_t strip = 0, top = 0; top < uint32_t(frame.height());
         ++strip, top += rowsPerStrip) {
        // The last strip may be shorter: in that example it holds 1000 - 768 = 232 rows.
        const uint32_t rows = std::min(rowsPerStrip, uint32_t(frame.height()) - top);
        const tmsize_t size = tmsize_t(rows * frame.rowBytes());
        // libtiff takes a non-const buffer but only reads it when nothing
        // needs swapping or encoding, as here.
        void* data = const_cast<std::byte*>(samples + top * frame.rowBytes());
        if (TIFFWriteEncodedStrip(tiff, strip, data, size) != size)
            return failed(QStringLiteral("page %1").arg(m_pages + 1));
    }
    // This writes the page's directory and begins the next one; the page counts only once this
    // succeeds.
    if (!TIFFWriteDirectory(tiff))
        return failed(QStringLiteral("page %1").arg(m_pages + 1));
    ++m_pages;
    return {};
}

// Why the pages written so far cannot become a file: an earlier page
// failed, or there are none. Empty when they can.
QString TiffFrameWriter::unfinishable() {
    if (m_broken)
        return QStringLiteral("Could not write \"%1\": an earlier page failed.")
            .arg(shown(m_fileName));
    // With no pages, the temporary is discarded so an empty TIFF never takes the target's name.
    if (m_pages == 0) {
        discard();
        return QStringLiteral("Could not write \"%1\": there are no frames to write.")
            .arg(shown(m_fileName));
    }
    return {};
}

QString TiffFrameWriter::commit() {
    if (QString problem = unfinishable(); !problem.isEmpty())
        return problem;
    // On disk before it takes the name, so that a crash leaves the old file
    // or the new one, never a part.
    if (!TIFFFlush(m_tiff.get()) || ::fdatasync(TIFFFileno(m_tiff.get())) != 0)
        return failed(QStringLiteral("flushing to disk"));
    // Closing releases libtiff's descriptor, which is why fdatasync had to come first.
    m_tiff.reset();
    if (::rename(QFile::encodeName(m_temporaryName).constData(),
                 QFile::encodeName(m_fileName).constData()) != 0)
        return failed(QStringLiteral("renaming"));
    // Cleared so that the destructor's discard does not delete the file that now carries the
    // target's name.
    m_temporaryName.clear();
    m_broken = true; // committed: nothing more to add
    return {};
}

QString TiffFrameWriter::finish() {
    if (QString problem = unfinishable(); !problem.isEmpty())
        return problem;
    // No sync and no rename: a file opened with openOn is synced and named by its caller.
    if (!TIFFFlush(m_tiff.get()))
        return failed(QStringLiteral("finishing the file"));
    m_tiff.reset();
    m_broken = true; // finished: nothing more to add
    return {};
}

QString writeTiffFrames(const QString& fileName, std::span<const Frame> frames) {
    // The total is summed first because open needs it to choose between a classic TIFF and a
    // BigTIFF.
    std::uint64_t totalBytes = 0;
    for (const Frame& frame : frames)
        totalBytes += frame.bytes().size();
    QString error;
    const auto writer = TiffFrameWriter::open(fileName, error, totalBytes);
    if (!writer)
        return error;
    for (const Frame& frame : frames) {
        // When a page fails, the writer has already discarded its file; returning destroys it, so
        // no temporary file is left.
        if (QString problem = writer->addFrame(frame); !problem.isEmpty())
            return problem;
    }
    return writer->commit();
}

namespace {

QImage greyImage(const Frame& frame) {
    // Only uint16 gets a 16-bit image; writeImageFrame lets only uint8 and uint16 frames reach
    // here.
    const bool deep = frame.type() == SampleType::UInt16;
    QImage image(frame.width(), frame.height(),
                 deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
    // A null image means it could not be allocated; the caller reports that as out of memory.
    if (image.isNull())
        return image;
    // Rows are copied one at a time because a QImage pads each scanline to a multiple of four
    // bytes: a 3-pixel uint8 row of 3 bytes sits in a 4-byte scanline.
    for (int y = 0; y < frame.height(); ++y)
        std::memcpy(image.scanLine(y), frame.bytes().data() + std::size_t(y) * frame.rowBytes(),
                    frame.rowBytes());
    return image;
}

} // namespace

QString writeImageFrame(const QString& fileName, const Frame& frame, const char* format) {
    // qstricmp ignores case, so "PNG" and "png" both match.
    const bool png = qstricmp(format, "png") == 0;
    const bool bmp = qstricmp(format, "bmp") == 0;
    // For example, a uint16 frame passes for PNG but not BMP, and Int32 or Float32 passes for
    // neither, so the message points to TIFF.
    const bool fits =
        frame.type() == SampleType::UInt8 || (png && frame.type() == SampleType::UInt16);
    if ((!png && !bmp) || !fits)
        return QStringLiteral("Could not save \"%1\": %2 frames cannot be written as %3; TIFF "
                              "holds every sample type.")
            .arg(shown(fileName), QLatin1String(sampleTypeName(frame.type())),
                 QString::fromLatin1(format).toUpper());
    if (frame.isEmpty())
        return QStringLiteral("Could not save \"%1\": the frame is empty.").arg(shown(fileName));
    QtMessageCapture qtMessages;
    const QImage image = greyImage(frame);
    if (image.isNull())
        return QStringLiteral("Could not save \"%1\": out of memory.").arg(shown(fileName));
    if (bmp)
        return saveImage(image, fileName);
    // The PNG is encoded into memory first, so an encoding error is reported before any file is
    // touched; writeFileAtomically then writes the finished bytes.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return QStringLiteral("Could not save \"%1\": %2.")
            .arg(shown(fileName), writer.errorString());
    return writeFileAtomically(fileName, bytes);
}

} // namespace rowshift
