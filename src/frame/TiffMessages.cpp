#include "frame/TiffMessages.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace rowshift {

namespace {

// The largest single allocation libtiff may make for a file: enough for a
// strip or tile of the largest frame read, and a stop for a header that asks
// for more.
constexpr tmsize_t MaxLibtiffAllocation = tmsize_t(1) << 32;

int keepError(TIFF*, void* userData, const char*, const char* format, va_list arguments) {
    auto* messages = static_cast<TiffMessages*>(userData);
    if (messages->firstError.isEmpty()) {
        std::array<char, 512> text{};
        std::vsnprintf(text.data(), text.size(), format, arguments);
        messages->firstError = QString::fromLocal8Bit(text.data()).trimmed();
    }
    return 1; // handled: not passed on to the process-wide handlers
}

int dropWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

} // namespace

TiffOptions tiffOptionsFor(TiffMessages& messages) {
    static std::once_flag silenced;
    std::call_once(silenced, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    TiffOptions options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), dropWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), MaxLibtiffAllocation);
    return options;
}

} // namespace rowshift
