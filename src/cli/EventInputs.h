#pragma once

#include "events/EventList.h"
#include "find/CurvatureFinder.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace rowshift {

// What find --events and spectrum --events share: the figure of their
// events, and the text of their options.

// A rendering of the photons counted per pixel (row 0 at the top), for the
// figures drawn over a frame.
Frame eventImage(const EventList& events, int width, int height);

// --width W, --height H: the detector's size, which the events alone
// cannot tell.
struct FrameSizeOptions {
    FrameSizeOptions();
    QCommandLineOption width;
    QCommandLineOption height;
};

// Sets width and height to the values given (leaving those not given as
// they are); the usage error's text when one is wrong, else empty.
QString readFrameSize(const QCommandLineParser& parser, const FrameSizeOptions& options, int& width,
                      int& height);

// The help paragraph on event lists, shared by both commands.
QString eventListHelp();

} // namespace rowshift
