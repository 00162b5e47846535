#include "frame/FitsFrameWriter.h"

#include "frame/FrameLimits.h"

#include <QDir>

#include <array>
#include <cmath>
#include <cstdlib>

namespace rowshift {

namespace {

// cfitsio grows its memory file by at least this much at a time.
constexpr std::size_t GrowthBytes = std::size_t(2880) * 256;

QString shown(const QString& file) {
    return QDir::toNativeSeparators(file);
}

bool allFinite(const Frame& frame) {
    if (frame.type() != SampleType::Float32)
        return true;
    for (const float value : frame.samples<float>())
        if (!std::isfinite(value))
            return false;
    return true;
}

} // namespace

std::unique_ptr<FitsFrameWriter> FitsFrameWriter::like(const FitsInput& input, QString& error) {
    OpenedFitsImage opened = openFitsImage(input, MaxFrameSamples);
    if (!opened.ok()) {
        error = opened.error;
        return nullptr;
    }
    std::unique_ptr<FitsFrameWriter> writer(new FitsFrameWriter);
    writer->m_input = std::move(opened.image);
    writer->m_bufferSize = GrowthBytes;
    writer->m_buffer = std::malloc(writer->m_bufferSize);
    fitsfile* raw = nullptr;
    int status = writer->m_buffer ? 0 : MEMORY_ALLOCATION;
    if (status == 0)
        fits_create_memfile(&raw, &writer->m_buffer, &writer->m_bufferSize, GrowthBytes,
                            std::realloc, &status);
    writer->m_output.reset(raw);
    fitsfile* in = writer->m_input.file.get();
    // A tile-compressed image's header describes the table that holds it;
    // cfitsio turns it back into the header of the image.
    int compressed = status == 0 ? fits_is_compressed_image(in, &status) : 0;
    if (status == 0 && compressed)
        fits_img_decompress_header(in, raw, &status);
    else if (status == 0)
        fits_copy_header(in, raw, &status);
    if (status != 0) {
        fits_clear_errmsg();
        error = QStringLiteral("\"%1\": its header could not be copied: %2.")
                    .arg(fitsName(input), fitsStatusText(status));
        return nullptr;
    }
    return writer;
}

FitsFrameWriter::~FitsFrameWriter() {
    m_output.reset(); // closes the memory file before its buffer goes
    std::free(m_buffer);
}

QString FitsFrameWriter::addFrame(const Frame& frame, const QString& output) {
    if (m_broken)
        return QStringLiteral("\"%1\" could not be written.").arg(shown(output));
    if (frame.width() != m_input.width || frame.height() != m_input.height ||
        frame.type() != m_input.type || m_added >= m_input.frames) {
        m_broken = true;
        return QStringLiteral("\"%1\" could not be written: its frames must be %2 x %3 %4 "
                              "samples, %5 of them, as in the input.")
            .arg(shown(output))
            .arg(m_input.width)
            .arg(m_input.height)
            .arg(QLatin1String(sampleTypeName(m_input.type)))
            .arg(m_input.frames);
    }
    int storedType = 0, status = 0;
    fits_get_img_type(m_output.get(), &storedType, &status);
    // Integers stored with BSCALE have no value for "not a number".
    if (storedType > 0 && !allFinite(frame)) {
        m_broken = true;
        return QStringLiteral("\"%1\" could not be written: the file stores integers (BITPIX "
                              "%2), and the frame holds values that are not finite numbers.")
            .arg(shown(output))
            .arg(storedType);
    }
    std::array<LONGLONG, 3> first{1, 1, LONGLONG(m_added) + 1};
    // cfitsio's pixel calls take a non-const pointer but only read it.
    fits_write_pixll(m_output.get(), m_input.readType, first.data(), LONGLONG(frame.sampleCount()),
                     const_cast<std::byte*>(frame.bytes().data()), &status);
    if (status != 0) {
        fits_clear_errmsg();
        m_broken = true;
        return QStringLiteral("\"%1\" could not be written: %2.")
            .arg(shown(output), status == NUM_OVERFLOW
                                    ? QStringLiteral("values beyond the range the file stores")
                                    : fitsStatusText(status));
    }
    ++m_added;
    return {};
}

QByteArray FitsFrameWriter::finish(const QString& output, QString& error) {
    if (m_broken || m_added != m_input.frames) {
        error = QStringLiteral("\"%1\" could not be written: %2 of its %3 frame(s) were made.")
                    .arg(shown(output))
                    .arg(m_added)
                    .arg(m_input.frames);
        return {};
    }
    // Flushing writes the last block; the memory stays the writer's, larger
    // than the file by what cfitsio set aside to grow into. The file ends
    // where its one HDU's data (padded to whole blocks) ends.
    int status = 0;
    LONGLONG headerStart = 0, dataStart = 0, fileBytes = 0;
    fits_flush_file(m_output.get(), &status);
    fits_get_hduaddrll(m_output.get(), &headerStart, &dataStart, &fileBytes, &status);
    fits_close_file(m_output.release(), &status);
    if (status != 0 || fileBytes <= 0 || std::size_t(fileBytes) > m_bufferSize) {
        fits_clear_errmsg();
        error = QStringLiteral("\"%1\" could not be written: %2.")
                    .arg(shown(output), fitsStatusText(status));
        return {};
    }
    m_broken = true; // finished: nothing more is added
    return QByteArray(static_cast<const char*>(m_buffer), qsizetype(fileBytes));
}

} // namespace rowshift
