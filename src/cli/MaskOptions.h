#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

namespace rowshift {

// --mask FILE, --no-auto-mask: the detector's bad pixels, for every command
// that reads frames.
struct MaskOptions {
    QCommandLineOption mask{
        QStringLiteral("mask"),
        QStringLiteral("The detector's bad pixels: one frame of the frames' size, non-zero = bad "
                       "(any frame format; a NeXus pixel_mask too)."),
        QStringLiteral("FILE")};
    QCommandLineOption noAutoMask{
        QStringLiteral("no-auto-mask"),
        QStringLiteral("Count the frames' own defects (negative codes, values at the top of the "
                       "type, hot and dead columns, hot pixels) as data.")};
};

struct MaskChoice {
    QString file;        // empty: none given
    bool defects = true; // the frames' own defects masked too
};

// What the options ask for, or the usage error.
inline QString readMaskChoice(const QCommandLineParser& parser, const MaskOptions& options,
                              MaskChoice& choice) {
    choice.file = parser.value(options.mask);
    choice.defects = !parser.isSet(options.noAutoMask);
    if (parser.isSet(options.mask) && choice.file.isEmpty())
        return QStringLiteral("--mask needs a file name.");
    return {};
}

} // namespace rowshift
