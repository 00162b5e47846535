/*
 * Implements FrameArray's checks and copies. The constructor requests the Python buffer and maps
 * its format to a sample type. It then refuses anything that is not a 2-D or 3-D, C-contiguous,
 * aligned array whose rows and columns fit in an int. frame and copyFrameInto copy one frame's
 * bytes out of the held buffer, and newLike makes a numpy array of the same shape and dtype. The
 * checks run in a fixed order, so an unsupported dtype is reported as TypeError before any shape
 * or layout problem.
 */
#include "FrameArray.h"

#include "Errors.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

namespace py = pybind11;

namespace rowshift {

namespace {

// The dtype as numpy names it, or the buffer's format for other exporters.
QString typeNameOf(const py::buffer& object, const py::buffer_info& buffer) {
    // numpy arrays name their dtype, for example "uint16"; other exporters such as memoryview give
    // only the struct format.
    if (py::hasattr(object, "dtype"))
        return QString::fromStdString(py::str(object.attr("dtype")).cast<std::string>());
    return QStringLiteral("buffer format \"%1\"").arg(QString::fromStdString(buffer.format));
}

// Walks the dimensions from the last: in a C-contiguous array each stride is the item size times
// the product of all later lengths. For example, a uint16 array of shape (3, 4) needs strides (8,
// 2).
bool isCContiguous(const py::buffer_info& buffer) {
    py::ssize_t expected = buffer.itemsize;
    for (py::ssize_t d = buffer.ndim; d-- > 0;) {
        // numpy's own rule: the stride of a dimension of length 1 never matters.
        if (buffer.shape[std::size_t(d)] > 1 && buffer.strides[std::size_t(d)] != expected)
            return false;
        expected *= buffer.shape[std::size_t(d)];
    }
    return true;
}

} // namespace

// A byte-order prefix is stripped only when it means native order, so on a little-endian machine
// "<H" becomes "H" while ">H" stays two characters and is refused.
std::optional<SampleType> sampleTypeOfBufferFormat(std::string_view format, py::ssize_t itemSize) {
    constexpr char nativeOrder = std::endian::native == std::endian::little ? '<' : '>';
    if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == nativeOrder))
        format.remove_prefix(1);
    if (format.size() != 1)
        return std::nullopt;
    switch (format[0]) {
    case 'B':
        if (itemSize == 1)
            return SampleType::UInt8;
        break;
    case 'H':
        if (itemSize == 2)
            return SampleType::UInt16;
        break;
    // 'l' counts as Int32 only where its item size is 4; an 8-byte long falls through to nothing.
    case 'i':
    case 'l':
        if (itemSize == 4)
            return SampleType::Int32;
        break;
    case 'I':
    case 'L':
        if (itemSize == 4)
            return SampleType::UInt32;
        break;
    case 'f':
        if (itemSize == 4)
            return SampleType::Float32;
        break;
    default:
        break;
    }
    return std::nullopt;
}

py::dtype dtypeOf(SampleType type) {
    // The lambda receives a value of the sample's C++ type, and that type selects numpy's dtype.
    return visitSampleType(type, [](auto zero) { return py::dtype::of<decltype(zero)>(); });
}

FrameArray::FrameArray(const py::buffer& object, const char* argument)
    : m_buffer(object.request()) {
    const QString name = QString::fromLatin1(argument);
    const auto type = sampleTypeOfBufferFormat(m_buffer.format, m_buffer.itemsize);
    if (!type)
        raiseTypeError(
            QStringLiteral("%1: samples of type %2 are not supported; frames hold uint8, "
                           "uint16, int32, uint32 or float32 samples in this machine's "
                           "byte order (convert with .astype() if that is meant)")
                .arg(name, typeNameOf(object, m_buffer)));
    m_type = *type;
    if (m_buffer.ndim != 2 && m_buffer.ndim != 3)
        raiseValueError(QStringLiteral("%1: a frame is a 2-D array (rows, columns) and a stack a "
                                       "3-D array (frames, rows, columns), not a %2-D array")
                            .arg(name)
                            .arg(m_buffer.ndim));
    if (!isCContiguous(m_buffer))
        raiseValueError(QStringLiteral("%1: the array is not C-contiguous (a strided view, a "
                                       "transposed or Fortran-ordered array); its samples are read "
                                       "in place, never copied: pass numpy.ascontiguousarray(%1)")
                            .arg(name));
    // The address must be a multiple of the sample size; the typed spans in frameSamples rely on
    // this, for example for float32 samples starting at an odd address.
    if (reinterpret_cast<std::uintptr_t>(m_buffer.ptr) % sampleSize(m_type) != 0)
        raiseValueError(QStringLiteral("%1: the samples are not aligned in memory for %2; pass a "
                                       "copy (numpy.array(%1))")
                            .arg(name, QString::fromLatin1(sampleTypeName(m_type))));
    m_stack = m_buffer.ndim == 3;
    const py::ssize_t frames = m_stack ? m_buffer.shape[0] : 1;
    const py::ssize_t height = m_buffer.shape[std::size_t(m_buffer.ndim - 2)];
    const py::ssize_t width = m_buffer.shape[std::size_t(m_buffer.ndim - 1)];
    // Rows and columns are stored as int, so each dimension is bounded; the number of frames is
    // not.
    if (height > INT_MAX || width > INT_MAX)
        raiseValueError(QStringLiteral("%1: frames of %2 x %3 samples are larger than rowshift "
                                       "handles (at most %4 rows and columns)")
                            .arg(name)
                            .arg(width)
                            .arg(height)
                            .arg(INT_MAX));
    m_frames = std::size_t(frames);
    m_height = int(height);
    m_width = int(width);
}

void FrameArray::copyFrameInto(std::size_t index, Frame& frame) const {
    // Reallocates only when the size or type differs, so reusing one Frame across the frames of a
    // stack copies without new storage.
    if (frame.width() != m_width || frame.height() != m_height || frame.type() != m_type)
        frame = Frame(m_width, m_height, m_type);
    // Frames lie back to back with equal byte counts, so frame index starts at index times bytes;
    // index must be below frameCount().
    const std::size_t bytes = frameSampleCount() * sampleSize(m_type);
    // A frame with zero rows or columns copies nothing.
    if (bytes > 0)
        std::memcpy(frame.bytes().data(),
                    static_cast<const std::byte*>(m_buffer.ptr) + index * bytes, bytes);
}

Frame FrameArray::frame(std::size_t index) const {
    Frame result(m_width, m_height, m_type);
    copyFrameInto(index, result);
    return result;
}

py::array FrameArray::newLike() const {
    // The shape is taken from the buffer, so a stack yields a 3-D result.
    std::vector<py::ssize_t> shape(m_buffer.shape.begin(), m_buffer.shape.end());
    return py::array(dtypeOf(m_type), shape);
}

} // namespace rowshift
