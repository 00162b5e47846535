#pragma once

#include "frame/Frame.h"
#include "frame/FrameRef.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace rowshift {

// Frames held by a Python object, read in place through the buffer protocol:
// one 2-D frame (rows, columns) or a 3-D stack (frames, rows, columns),
// C-contiguous, with samples of one of the frame sample types. Nothing is
// copied or converted on the way in. The buffer stays requested while the
// view lives, so its owner can be neither freed nor resized under the work,
// even while the GIL is released.
class FrameArray {
public:
    // Refuses anything that cannot be read in place as frames: another
    // dtype (TypeError), another number of dimensions, a strided or
    // misaligned buffer, a frame too large (ValueError). `argument` names the
    // array in the messages.
    FrameArray(const pybind11::buffer& object, const char* argument);

    SampleType type() const { return m_type; }
    bool isStack() const { return m_stack; }
    std::size_t frameCount() const { return m_frames; } // 1 for a 2-D frame
    int height() const { return m_height; }
    int width() const { return m_width; }
    std::size_t frameSampleCount() const { return std::size_t(m_height) * std::size_t(m_width); }

    // The samples of frame `index`, row after row from the top; T must be the
    // sample type.
    template <class T> std::span<const T> frameSamples(std::size_t index) const {
        return {static_cast<const T*>(m_buffer.ptr) + index * frameSampleCount(),
                frameSampleCount()};
    }
    // Frame `index` read in place, for the core functions that only read
    // frames; valid while this FrameArray lives.
    FrameRef frameRef(std::size_t index) const {
        return {m_width, m_height, m_type,
                static_cast<const std::byte*>(m_buffer.ptr) +
                    index * frameSampleCount() * sampleSize(m_type)};
    }
    // Frame `index` as a core Frame, for the core functions that take one:
    // one copy of one frame, into `frame`'s storage when it has the size.
    void copyFrameInto(std::size_t index, Frame& frame) const;
    Frame frame(std::size_t index) const;

    // A new numpy array of the same shape and dtype, for the result.
    pybind11::array newLike() const;

private:
    pybind11::buffer_info m_buffer;
    SampleType m_type = SampleType::UInt8;
    bool m_stack = false;
    std::size_t m_frames = 0;
    int m_height = 0;
    int m_width = 0;
};

// The sample type a buffer format string ("H", "<H", "=f" ...) with its item
// size stands for, in this machine's byte order; nothing for any other.
std::optional<SampleType> sampleTypeOfBufferFormat(std::string_view format,
                                                   pybind11::ssize_t itemSize);

// numpy's dtype of a sample type.
pybind11::dtype dtypeOf(SampleType type);

} // namespace rowshift
