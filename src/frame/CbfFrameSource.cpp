#include "frame/CbfFrameSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cbflib/cbf.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

namespace rowshift {

namespace {

// libcbf keeps state of its own while it parses: one file at a time.
std::mutex& cbfMutex() {
    static std::mutex mutex;
    return mutex;
}

// A stream that swallows what is written to it, for the whole process.
FILE* silentStream() {
    static FILE* const stream = std::fopen("/dev/null", "w");
    return stream;
}

// A handle freed with everything it holds (the file it read, too).
class CbfHandle {
public:
    CbfHandle() {
        if (cbf_make_handle(&m_handle) != 0)
            m_handle = nullptr;
        // libcbf's complaints go to a stream that keeps them off the
        // terminal (without one it leaks each message); its error codes
        // become this reader's message.
        if (m_handle)
            cbf_set_cbf_logfile(m_handle, silentStream());
    }
    ~CbfHandle() {
        if (m_handle)
            cbf_free_handle(m_handle);
    }
    CbfHandle(const CbfHandle&) = delete;
    CbfHandle& operator=(const CbfHandle&) = delete;
    cbf_handle get() const { return m_handle; }

private:
    cbf_handle m_handle = nullptr;
};

// Compressions that store at least one byte per sample; the others (packed
// schemes) are taken up to this many samples per byte of the file.
constexpr std::size_t MaxSamplesPerByte = 64;
constexpr std::size_t DecoderSlack = 16 * 8;

class CbfFrameSource final : public FrameSource {
public:
    CbfFrameSource(QString name, std::vector<Frame> frames)
        : m_name(std::move(name)), m_frames(std::move(frames)) {}
    QString name() const override { return m_name; }
    int frameCount() const override { return int(m_frames.size()); }
    FrameRead read(int index) override {
        if (index < 0 || index >= frameCount())
            return {{}, QStringLiteral("\"%1\" has no frame %2.").arg(m_name).arg(index)};
        return {m_frames[std::size_t(index)], {}};
    }

private:
    QString m_name;
    std::vector<Frame> m_frames;
};

// The array's shape and what its samples are.
struct CbfArray {
    unsigned compression = 0;
    std::size_t sampleBytes = 0;
    bool isSigned = false;
    bool isReal = false;
    std::size_t width = 0, height = 0, frames = 0;
    std::size_t elements = 0; // as the binary section's header says
};

SampleType sampleTypeOf(const CbfArray& array) {
    if (array.isReal)
        return SampleType::Float32;
    if (array.sampleBytes == 1 && !array.isSigned)
        return SampleType::UInt8;
    if (array.sampleBytes == 2 && !array.isSigned)
        return SampleType::UInt16;
    if (array.isSigned)
        return SampleType::Int32;
    return SampleType::UInt32;
}

// Finds the first array of the file and reads its parameters; 0 or
// libcbf's error code.
int arrayOf(cbf_handle handle, CbfArray& array) {
    if (int error = cbf_rewind_datablock(handle); error != 0)
        return error;
    if (int error = cbf_find_category(handle, "array_data"); error != 0)
        return error;
    if (int error = cbf_find_column(handle, "data"); error != 0)
        return error;
    if (int error = cbf_rewind_row(handle); error != 0)
        return error;
    {
        int id = 0, elsigned = 0, elunsigned = 0, minimum = 0, maximum = 0, real = 0;
        std::size_t sampleBytes = 0, elements = 0;
        if (int error =
                cbf_get_arrayparameters(handle, &array.compression, &id, &sampleBytes, &elsigned,
                                        &elunsigned, &elements, &minimum, &maximum, &real);
            error != 0)
            return error;
        array.isReal = real != 0;
    }
    int id = 0, elsigned = 0, elunsigned = 0, minimum = 0, maximum = 0;
    std::size_t& elements = array.elements;
    std::size_t padding = 0;
    const char* byteOrder = nullptr;
    if (array.isReal)
        return cbf_get_realarrayparameters_wdims_fs(
            handle, &array.compression, &id, &array.sampleBytes, &elements, &byteOrder,
            &array.width, &array.height, &array.frames, &padding);
    const int error = cbf_get_integerarrayparameters_wdims_fs(
        handle, &array.compression, &id, &array.sampleBytes, &elsigned, &elunsigned, &elements,
        &minimum, &maximum, &byteOrder, &array.width, &array.height, &array.frames, &padding);
    array.isSigned = elsigned != 0;
    return error;
}

QString libraryError(int code) {
    if (code & CBF_ALLOC)
        return QStringLiteral("out of memory");
    if (code & CBF_NOTFOUND)
        return QStringLiteral("it holds no image (no array_data)");
    return QStringLiteral("it is not a CBF file libcbf can read, or it is truncated or damaged "
                          "(libcbf error %1)")
        .arg(code);
}

} // namespace

bool looksLikeCbf(const QByteArray& head) {
    return head.startsWith("###CBF");
}

OpenedFrameSource openCbfFrameSource(const QString& file, std::size_t maxSamples) {
    const QString shown = QDir::toNativeSeparators(file);
    auto fail = [&](const QString& reason) {
        return OpenedFrameSource{
            nullptr, QStringLiteral("\"%1\" cannot be read as CBF: %2.").arg(shown, reason)};
    };
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable())
        return fail(QStringLiteral("no such file, or permission denied"));
    const std::size_t fileBytes = std::size_t(info.size());

    const std::lock_guard lock(cbfMutex());
    CbfHandle handle;
    if (!handle.get())
        return fail(QStringLiteral("out of memory"));
    FILE* stream = std::fopen(QFile::encodeName(file).constData(), "rb");
    if (!stream)
        return fail(QStringLiteral("it cannot be opened"));
    // The handle owns the stream from here and closes it when freed.
    if (int error = cbf_read_widefile(handle.get(), stream, MSG_DIGEST); error != 0)
        return fail(libraryError(error));
    CbfArray array;
    if (int error = arrayOf(handle.get(), array); error != 0)
        return fail(libraryError(error));

    const std::size_t frames = std::max<std::size_t>(array.frames, 1);
    if (array.width == 0 || array.height == 0)
        return fail(
            QStringLiteral("its image is empty (%1 x %2)").arg(array.width).arg(array.height));
    if (array.sampleBytes != 1 && array.sampleBytes != 2 && array.sampleBytes != 4 &&
        !(array.isReal && array.sampleBytes == 8))
        return fail(QStringLiteral("its samples are %1-byte %2, which no frame type holds")
                        .arg(array.sampleBytes)
                        .arg(array.isReal ? QStringLiteral("reals") : QStringLiteral("integers")));
    // Every count checked before it is multiplied, and against the file:
    // byte-offset and uncompressed data take at least a byte a sample.
    const std::size_t perByte =
        array.compression == CBF_BYTE_OFFSET || array.compression == CBF_NONE ? 1
                                                                              : MaxSamplesPerByte;
    if (array.height > maxSamples / array.width ||
        frames > maxSamples / (array.width * array.height) ||
        frames > std::size_t(std::numeric_limits<int>::max()))
        return fail(QStringLiteral("its image of %1 x %2 x %3 samples is larger than the %4 "
                                   "samples taken")
                        .arg(array.width)
                        .arg(array.height)
                        .arg(frames)
                        .arg(maxSamples));
    const std::size_t samples = array.width * array.height * frames;
    if (samples / perByte > fileBytes)
        return fail(QStringLiteral("its image claims %1 samples, more than its %2 bytes can hold")
                        .arg(samples)
                        .arg(fileBytes));

    // libcbf decodes as many samples as the binary section says, whatever
    // it is asked for: they must be the samples the dimensions hold.
    if (array.elements != samples)
        return fail(QStringLiteral("its image of %1 x %2 x %3 samples is said to hold %4")
                        .arg(array.width)
                        .arg(array.height)
                        .arg(frames)
                        .arg(array.elements));
    const SampleType type = sampleTypeOf(array);
    const std::size_t bytes = sampleSize(type);
    // Reals are read as stored (libcbf converts integers only), doubles then
    // narrowed to float32.
    const std::size_t readBytes = array.isReal ? array.sampleBytes : bytes;
    // libcbf's byte-offset decoder writes as many samples as the data it
    // decodes hold, whatever count it is given, when a damaged header makes
    // the two disagree. A byte-offset sample takes at least a byte of the
    // file, so the buffer has room for every sample the file's bytes can
    // hold, and a few of the widest more.
    const std::size_t decodable =
        array.compression == CBF_BYTE_OFFSET ? std::max(samples, fileBytes) : samples;
    std::vector<std::byte> all(decodable * std::max(readBytes, bytes) + DecoderSlack);
    std::size_t read = 0;
    int id = 0;
    const int error =
        array.isReal ? cbf_get_realarray(handle.get(), &id, all.data(), readBytes, samples, &read)
                     : cbf_get_integerarray(handle.get(), &id, all.data(), bytes,
                                            type == SampleType::Int32 ? 1 : 0, samples, &read);
    if (error != 0)
        return fail(libraryError(error));
    if (read != samples)
        return fail(QStringLiteral("it holds %1 of the %2 samples its image claims")
                        .arg(read)
                        .arg(samples));
    if (readBytes == 8) {
        for (std::size_t i = 0; i < samples; ++i) {
            double value = 0;
            std::memcpy(&value, all.data() + i * 8, 8);
            const float narrowed = float(value);
            std::memcpy(all.data() + i * 4, &narrowed, 4);
        }
    }

    std::vector<Frame> result;
    const std::size_t frameBytes = array.width * array.height * bytes;
    for (std::size_t index = 0; index < frames; ++index) {
        Frame frame(int(array.width), int(array.height), type);
        std::copy_n(all.begin() + std::ptrdiff_t(index * frameBytes), frameBytes,
                    frame.bytes().begin());
        result.push_back(std::move(frame));
    }
    return {std::make_unique<CbfFrameSource>(shown, std::move(result)), {}};
}

} // namespace rowshift
