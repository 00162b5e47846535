#include "pipeline/SpectrumRequest.h"

namespace rowshift {

DarkRead readDarkFrame(const QString& input) {
    if (input.isEmpty())
        return {};
    const OpenedFrameSource opened = openFrameSource(input);
    if (!opened.ok())
        return {std::nullopt, opened.error};
    if (opened.source->frameCount() != 1)
        return {std::nullopt, QStringLiteral("the dark frame \"%1\" holds %2 frames; give one.")
                                  .arg(opened.source->name())
                                  .arg(opened.source->frameCount())};
    FrameRead read = opened.source->read(0);
    if (!read.ok())
        return {std::nullopt, read.error};
    return {std::move(read.frame), {}};
}

} // namespace rowshift
