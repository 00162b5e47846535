/*
 * Turns photon event lists into a per-pixel count image, and reads the --width/--height options
 * that both event commands share. eventImage rounds each event to its nearest pixel, flips y so
 * that row 0 is the top row, and adds the event's weight there. readFrameSize checks each size
 * option in turn and writes only the sizes that were given.
 */
#include "cli/EventInputs.h"

#include "cli/CommandLine.h"

#include <cmath>
#include <utility>

namespace rowshift {

Frame eventImage(const EventList& events, int width, int height) {
    Frame image(width, height, SampleType::Float32);
    const std::span<float> counts = image.samples<float>();
    for (std::size_t i = 0; i < events.size(); ++i) {
        // floor(v + 0.5) rounds to the nearest pixel centre: x = 2.49 goes to column 2 and x = 2.5
        // to column 3. The row is flipped because events count y from the bottom: with height 100,
        // y = 0 lands in row 99.
        const double column = std::floor(events.x[i] + 0.5);
        const double row = height - 1 - std::floor(events.y[i] + 0.5);
        // An event that rounds to a pixel outside the frame adds nothing, and nothing reports it
        // here.
        if (column >= 0 && column < width && row >= 0 && row < height)
            counts[std::size_t(row) * std::size_t(width) + std::size_t(column)] +=
                float(events.weightAt(i));
    }
    return image;
}

FrameSizeOptions::FrameSizeOptions()
    : width(QStringLiteral("width"), QStringLiteral("The frame's width in pixels."),
            QStringLiteral("W")),
      height(QStringLiteral("height"), QStringLiteral("The frame's height in pixels."),
             QStringLiteral("H")) {}

QString readFrameSize(const QCommandLineParser& parser, const FrameSizeOptions& options, int& width,
                      int& height) {
    // Each size may run from 1 to 1 << 20 = 1048576 pixels.
    constexpr int Largest = 1 << 20;
    for (const auto& [option, size] :
         {std::pair{&options.width, &width}, std::pair{&options.height, &height}}) {
        if (!parser.isSet(*option))
            continue;
        const auto value = wholeNumber(parser.value(*option), 1, Largest);
        // The message names the option by its first name and quotes the text given, e.g. --width
        // must be a whole number from 1 to 1048576, not "0". The first bad option ends the loop,
        // so a bad --height is reported only once --width is good or absent.
        if (!value)
            return QStringLiteral("--%1 must be a whole number from 1 to %2, not \"%3\".")
                .arg(option->names().constFirst())
                .arg(Largest)
                .arg(parser.value(*option));
        *size = *value;
    }
    return {};
}

QString eventListHelp() {
    return QStringLiteral(
        "An event list is an HDF5 dataset FILE.h5:/path (N rows of x, y, or of x, y, weight "
        "and more; a dataset written by centroid names its columns, and its frame numbers are "
        "not taken for weights) or a CSV file whose header names the columns x and y (and "
        "optionally weight; other columns are ignored). x is the column and y the height, "
        "pixel centres at whole numbers, y = 0 at the bottom row, as centroid writes them. "
        "--transpose swaps x and y, for detectors whose dispersion runs along their x; a "
        "calibration find --events --transpose makes says so, and spectrum --events swaps "
        "the events' x and y for it without being told again.");
}

} // namespace rowshift
