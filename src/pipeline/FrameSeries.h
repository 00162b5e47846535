#pragma once

#include "frame/FrameSource.h"
#include "frame/RowBand.h"
#include "spectrum/FrameSequence.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace rowshift {

// The inputs of a command or a window as one series of frames, in the
// order given: every page of a TIFF, every frame of a 3-D HDF5 dataset or a
// FITS cube. A plain value (the inputs and their frame counts), so that a
// copy can be handed to a worker thread or process; inputs are opened one at
// a time, so a series of thousands of files holds one open.

// Which input holds a frame of the series (its position in inputs), which
// frame of that input it is, and how many the input holds.
struct FramePlace {
    qsizetype input = 0;
    int frame = 0;
    int framesInInput = 1;
};

struct FrameSeries {
    QStringList inputs;
    std::vector<int> frameCounts; // one per input
    int total = 0;
    ColourImages colour = ColourImages::Refuse; // the frames window reads them as grey

    // Where frame `index` (0 .. total - 1) of the series is.
    FramePlace placeOf(int index) const;
};

struct FrameSeriesOpen {
    FrameSeries series;
    QString error; // names the input that failed

    bool ok() const { return error.isEmpty(); }
};

// Opens every input once to count its frames.
FrameSeriesOpen countFrames(const QStringList& inputs, ColourImages colour = ColourImages::Refuse);

// The dark frame: one frame from an input as the user wrote it (a file or
// "FILE.h5:/dataset"); no frame and no error for an empty input.
struct DarkRead {
    std::optional<Frame> frame;
    QString error; // names the input
};
DarkRead readDarkFrame(const QString& input);

// Where frame `index` of the series is, for messages: the input, and the
// frame within it when it holds more than one ("FILE" frame 3).
QString frameName(const QString& input, int frameInInput, int framesInInput);
QString frameName(const FrameSeries& series, int index);

// Frames of a series in any order, for a window that steps through them:
// the input of the last frame read stays open for the next.
class FrameSeriesReader {
public:
    explicit FrameSeriesReader(FrameSeries series) : m_series(std::move(series)) {}
    const FrameSeries& series() const { return m_series; }
    // Frame `index` of the series, or the message naming its input.
    FrameRead read(int index);

private:
    FrameSeries m_series;
    qsizetype m_openInput = -1;
    std::unique_ptr<FrameSource> m_source;
};

// What visit is told for each frame: the frame, its index in the series and
// its name for messages. It returns an empty string to go on, or a message
// to stop with. The frame is only valid during the call: its memory is
// read into again for a later frame.
using FrameVisitor = std::function<QString(const Frame& frame, int index, const QString& name)>;

// Reads frames first .. last (inclusive) of the series in order, one at a
// time. Empty when all were visited, else the message of the first failure.
QString visitFrames(const FrameSeries& series, int first, int last, const FrameVisitor& visit);

// Frames first .. last of the series read each into a frame of its own in
// `frames` (sized to them), straight from their files. Empty, or the
// message of the first failure.
QString readFrames(const FrameSeries& series, int first, int last, std::vector<Frame>& frames);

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

// The series as a sum reads it (spectrum/SpectrumSum): visitFrames and
// visitFrameBands over the series' files.
class FrameSeriesSequence final : public FrameSequence {
public:
    explicit FrameSeriesSequence(const FrameSeries& series) : m_series(series) {}
    QString visitFrames(int first, int last, const FrameVisit& visit) override;
    QString readFrames(int first, int last, std::vector<Frame>& frames) override;
    bool readsBands() const override { return true; }
    QString visitBands(int first, int last, std::size_t bandBytes, int margin,
                       const BandVisit& visit) override;

private:
    const FrameSeries& m_series;
};

} // namespace rowshift
