#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace rowshift {

// One detector frame: width x height samples of one type, one channel,
// stored row after row without padding (row 0 is the top row, as files
// store it). A plain value: copying a frame copies its samples.

enum class SampleType { UInt8, UInt16, Int32, UInt32, Float32 };

// The size in bytes of one sample of a type.
constexpr std::size_t sampleSize(SampleType type) {
    switch (type) {
    case SampleType::UInt8:
        return 1;
    case SampleType::UInt16:
        return 2;
    case SampleType::Int32:
    case SampleType::UInt32:
    case SampleType::Float32:
        return 4;
    }
    return 0;
}

// "uint8", "uint16", "int32", "uint32", "float32": the names messages, the
// JSON reports and the Python module use (numpy's).
const char* sampleTypeName(SampleType type);

// The C++ type of the samples of each SampleType, and back.
template <SampleType> struct SampleOf;
template <> struct SampleOf<SampleType::UInt8> { using type = std::uint8_t; };
template <> struct SampleOf<SampleType::UInt16> { using type = std::uint16_t; };
template <> struct SampleOf<SampleType::Int32> { using type = std::int32_t; };
template <> struct SampleOf<SampleType::UInt32> { using type = std::uint32_t; };
template <> struct SampleOf<SampleType::Float32> { using type = float; };

template <class T> constexpr SampleType sampleTypeOf();
template <> constexpr SampleType sampleTypeOf<std::uint8_t>() {
    return SampleType::UInt8;
}
template <> constexpr SampleType sampleTypeOf<std::uint16_t>() {
    return SampleType::UInt16;
}
template <> constexpr SampleType sampleTypeOf<std::int32_t>() {
    return SampleType::Int32;
}
template <> constexpr SampleType sampleTypeOf<std::uint32_t>() {
    return SampleType::UInt32;
}
template <> constexpr SampleType sampleTypeOf<float>() {
    return SampleType::Float32;
}

// The one place that turns a run-time sample type into a compile-time one:
// calls visitor(T{}) with a value of the sample type's C++ type, so that
// every function over frames is written once as a template.
//     visitSampleType(frame.type(), [&](auto zero) { using T = decltype(zero); ... });
template <class Visitor> decltype(auto) visitSampleType(SampleType type, Visitor&& visitor) {
    switch (type) {
    case SampleType::UInt8:
        return std::forward<Visitor>(visitor)(std::uint8_t{});
    case SampleType::UInt16:
        return std::forward<Visitor>(visitor)(std::uint16_t{});
    case SampleType::Int32:
        return std::forward<Visitor>(visitor)(std::int32_t{});
    case SampleType::UInt32:
        return std::forward<Visitor>(visitor)(std::uint32_t{});
    case SampleType::Float32:
        break;
    }
    return std::forward<Visitor>(visitor)(float{});
}

class Frame {
public:
    Frame() = default;
    // A frame of zeros. Widths and heights must be >= 0; the caller checks
    // that width * height samples are reasonable before asking.
    Frame(int width, int height, SampleType type)
        : m_width(width), m_height(height), m_type(type),
          m_bytes(std::size_t(width) * std::size_t(height) * sampleSize(type)) {}

    int width() const { return m_width; }
    int height() const { return m_height; }
    SampleType type() const { return m_type; }
    bool isEmpty() const { return m_width == 0 || m_height == 0; }
    std::size_t sampleCount() const { return std::size_t(m_width) * std::size_t(m_height); }

    std::span<std::byte> bytes() { return m_bytes; }
    std::span<const std::byte> bytes() const { return m_bytes; }
    std::size_t rowBytes() const { return std::size_t(m_width) * sampleSize(m_type); }

    // The samples of row y as T, which must be the frame's sample type.
    template <class T> std::span<T> row(int y) {
        return {samples<T>().data() + std::size_t(y) * std::size_t(m_width), std::size_t(m_width)};
    }
    template <class T> std::span<const T> row(int y) const {
        return {samples<T>().data() + std::size_t(y) * std::size_t(m_width), std::size_t(m_width)};
    }
    template <class T> std::span<T> samples() {
        checkType<T>();
        return {reinterpret_cast<T*>(m_bytes.data()), sampleCount()};
    }
    template <class T> std::span<const T> samples() const {
        checkType<T>();
        return {reinterpret_cast<const T*>(m_bytes.data()), sampleCount()};
    }

    friend bool operator==(const Frame&, const Frame&) = default;

private:
    template <class T> void checkType() const;

    int m_width = 0;
    int m_height = 0;
    SampleType m_type = SampleType::UInt8;
    std::vector<std::byte> m_bytes; // operator new aligns it for every sample type
};

// A frame is asked for its samples as the type it holds; anything else is a
// programming error, caught in debug builds.
template <class T> void Frame::checkType() const {
    static_assert(std::is_arithmetic_v<T>);
#ifndef NDEBUG
    if (sampleTypeOf<std::remove_const_t<T>>() != m_type)
        __builtin_trap();
#endif
}

} // namespace rowshift
