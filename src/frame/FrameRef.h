#pragma once

#include "frame/Frame.h"

#include <cstddef>
#include <span>
#include <type_traits>

namespace rowshift {

// A frame read where its samples lie: the width, height and sample type of
// a Frame and rows stored as a Frame stores them, owned by someone else (a
// Frame, or a numpy array that the Python module reads in place). Functions
// that only read a frame take one, so that frames held by others are summed
// without being copied first. The owner must outlive the reference.
class FrameRef {
public:
    FrameRef() = default;
    // Every Frame can be read where it lies.
    FrameRef(const Frame& frame)
        : m_width(frame.width()), m_height(frame.height()), m_type(frame.type()),
          m_bytes(frame.bytes().data()) {}
    // `bytes` holds width * height samples of `type`, row after row without
    // padding, aligned for the sample type.
    FrameRef(int width, int height, SampleType type, const std::byte* bytes)
        : m_width(width), m_height(height), m_type(type), m_bytes(bytes) {}

    int width() const { return m_width; }
    int height() const { return m_height; }
    SampleType type() const { return m_type; }
    bool isEmpty() const { return m_width == 0 || m_height == 0; }
    std::size_t sampleCount() const { return std::size_t(m_width) * std::size_t(m_height); }
    std::span<const std::byte> bytes() const {
        return {m_bytes, sampleCount() * sampleSize(m_type)};
    }

    // The samples of row y as T, which must be the frame's sample type.
    template <class T> std::span<const T> row(int y) const {
        return {samples<T>().data() + std::size_t(y) * std::size_t(m_width), std::size_t(m_width)};
    }
    template <class T> std::span<const T> samples() const {
        static_assert(std::is_arithmetic_v<T>);
#ifndef NDEBUG
        if (sampleTypeOf<std::remove_const_t<T>>() != m_type)
            __builtin_trap();
#endif
        return {reinterpret_cast<const T*>(m_bytes), sampleCount()};
    }

private:
    int m_width = 0;
    int m_height = 0;
    SampleType m_type = SampleType::UInt8;
    const std::byte* m_bytes = nullptr;
};

} // namespace rowshift
