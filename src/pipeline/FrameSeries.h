#pragma once

#include "frame/FrameSource.h"
#include "frame/RowBand.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace rowshift {

// The inputs of a command as one series of frames, in the order given:
// every page of a TIFF, every frame of a 3-D HDF5 dataset. Inputs are opened
// one at a time, so a series of thousands of files holds one open.

struct FrameSeries {
    QStringList inputs;
    std::vector<int> frameCounts; // one per input
    int total = 0;
};

struct FrameSeriesOpen {
    FrameSeries series;
    QString error; // names the input that failed

    bool ok() const { return error.isEmpty(); }
};

// An input as the user wrote it: "FILE.h5:/path/to/dataset" or a file.
OpenedFrameSource openInput(const QString& input);

// Opens every input once to count its frames.
FrameSeriesOpen countFrames(const QStringList& inputs);

// Which input holds frame `index` of the series (its position in inputs)
// and which frame of that input it is.
struct FramePlace {
    qsizetype input = 0;
    int frame = 0;
};
FramePlace placeOf(const FrameSeries& series, int index);

// Where frame `index` of the series is, for messages: the input, and the
// frame within it when it holds more than one.
QString frameName(const QString& input, int frameInInput, int framesInInput);

// What visit is told for each frame: the frame, its index in the series and
// its name for messages. It returns an empty string to go on, or a message
// to stop with. The frame is only valid during the call: its memory is
// read into again for a later frame.
using FrameVisitor = std::function<QString(const Frame& frame, int index, const QString& name)>;

// Reads frames first .. last (inclusive) of the series in order, one at a
// time. Empty when all were visited, else the message of the first failure.
QString visitFrames(const FrameSeries& series, int first, int last, const FrameVisitor& visit);

// What visitFrameBands tells for each band: the band, its frame's index in
// the series and the frame's name for messages. The band's rows are only
// valid during the call.
using RowBandVisitor = std::function<QString(const RowBand& band, int index, const QString& name)>;

// Reads frames first .. last of the series in order, as visitFrames does,
// but a band of about `bandBytes` at a time, each band holding up to `margin`
// rows more on either side, from inputs that read bands
// (FrameSource::shapeOfRowBands); frames of other inputs come as one band.
// A band small enough for the processor's cache is used before it leaves it.
QString visitFrameBands(const FrameSeries& series, int first, int last, std::size_t bandBytes,
                        int margin, const RowBandVisitor& visit);

} // namespace rowshift
