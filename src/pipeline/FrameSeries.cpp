/*
 * Turns a list of inputs into one numbered series of frames and reads frames from it. countFrames
 * opens each input once to record its frame count, and placeOf maps a series index to an input and
 * a frame within it by subtracting those counts. FrameSeriesReader keeps one input open for
 * stepping back and forth. visitFrames, readFrames and visitFrameBands all go through
 * forEachInput, which reopens each input that holds frames of the range, checks that its count is
 * unchanged, and passes the input's own frame indices on. Whole frames are read one ahead into two
 * reused buffers; bands come from a RowBandReader.
 */
#include "pipeline/FrameSeries.h"

#include "pipeline/RowBandReader.h"

#include <QDir>

#include <future>
#include <limits>

namespace rowshift {

// Stops at the first input that cannot be opened; the inputs before it stay counted in the series.
FrameSeriesOpen countFrames(const QStringList& inputs, ColourImages colour) {
    FrameSeriesOpen result;
    result.series.colour = colour;
    for (const QString& input : inputs) {
        const OpenedFrameSource opened = openFrameSource(input, colour);
        if (!opened.ok()) {
            result.error = opened.error;
            return result;
        }
        const int count = opened.source->frameCount();
        // Written as a subtraction so that the check itself cannot overflow: with total at max -
        // 5, a count of 10 is refused because 10 > 5.
        if (count > std::numeric_limits<int>::max() - result.series.total) {
            result.error =
                QStringLiteral("\"%1\": the inputs hold more frames than can be counted.")
                    .arg(QDir::toNativeSeparators(input));
            return result;
        }
        result.series.inputs << input;
        result.series.frameCounts.push_back(count);
        result.series.total += count;
    }
    return result;
}

// Counts {3, 5} and index 4: 4 >= 3, so frame becomes 1 in input 1, and the walk stops at the last
// input. The last input is never walked past, so an index beyond total lands there with a frame
// past its count.
FramePlace FrameSeries::placeOf(int index) const {
    FramePlace place{0, index, 1};
    while (place.input + 1 < inputs.size() &&
           place.frame >= frameCounts[std::size_t(place.input)]) {
        place.frame -= frameCounts[std::size_t(place.input)];
        ++place.input;
    }
    // Guards an empty series, where framesInInput keeps its 1.
    if (place.input < inputs.size())
        place.framesInInput = frameCounts[std::size_t(place.input)];
    return place;
}

// An empty input gives neither frame nor error; an input of more than one frame is refused, with
// the message naming the source.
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

// A single-frame input is named by its path alone; otherwise the frame index within the input is
// added as given, e.g. "a.tif" frame 2.
QString frameName(const QString& input, int frameInInput, int framesInInput) {
    const QString quoted = QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(input));
    if (framesInInput == 1)
        return quoted;
    return QStringLiteral("%1 frame %2").arg(quoted).arg(frameInInput);
}

QString frameName(const FrameSeries& series, int index) {
    const FramePlace place = series.placeOf(index);
    return frameName(series.inputs[place.input], place.frame, place.framesInInput);
}

FrameRead FrameSeriesReader::read(int index) {
    // The range check comes first so that placeOf only ever sees a valid index.
    if (index < 0 || index >= m_series.total)
        return {{}, QStringLiteral("There is no frame %1.").arg(index)};
    const FramePlace place = m_series.placeOf(index);
    if (place.input != m_openInput) {
        // Marks no input open before the open, so that a failed open is tried again on the next
        // read rather than leaving a stale source.
        m_source.reset();
        m_openInput = -1;
        OpenedFrameSource opened = openFrameSource(m_series.inputs[place.input], m_series.colour);
        if (!opened.ok())
            return {{}, opened.error};
        m_source = std::move(opened.source);
        m_openInput = place.input;
    }
    return m_source->read(place.frame);
}

namespace {

// Frames from .. to of one input (indices within the input), visited in
// order. The next frame is read while this one is visited: reading and
// summing take turns on two cores, with two frames in memory, and the two
// are used again and again rather than set aside anew for every frame.
QString visitInputFrames(FrameSource& source, const QString& input, int firstIndex, int from,
                         int to, const FrameVisitor& visit) {
    // Frame i is read into frames[i % 2], so the read ahead always fills the buffer that is not
    // being visited.
    Frame frames[2];
    auto readAhead = [&source, &frames](int frame) {
        Frame& into = frames[frame % 2];
        return std::async(std::launch::async,
                          [&source, &into, frame] { return source.readInto(frame, into); });
    };
    std::future<QString> next = readAhead(from);
    for (int frame = from; frame <= to; ++frame) {
        // get also leaves next empty, so returning on a read error leaves no read still writing
        // into frames.
        if (QString error = next.get(); !error.isEmpty())
            return error;
        // The read of the next frame starts before this one is visited; this is why a visited
        // frame must not be kept past its call.
        if (frame < to)
            next = readAhead(frame + 1);
        const QString name = frameName(input, frame, source.frameCount());
        if (QString problem = visit(frames[frame % 2], firstIndex + frame, name);
            !problem.isEmpty()) {
            if (next.valid())
                next.wait(); // the read ahead writes into a frame of this scope
            return problem;
        }
    }
    return {};
}

// The same, a band of rows at a time, for an input that reads bands: the
// next bands are read while this one is visited.
QString visitInputBands(FrameSource& source, const FrameShape& shape, const QString& input,
                        int firstIndex, int from, int to, int bandRows, int margin,
                        const RowBandVisitor& visit) {
    // The reader's thread starts in its constructor and is joined when reader leaves scope, on
    // every return path.
    RowBandReader reader(source, shape, from, to, bandRows, margin);
    while (const std::optional<RowBandReader::Band> band = reader.next()) {
        // A band carrying an error is the last one the reader hands out.
        if (!band->error.isEmpty())
            return band->error;
        const QString name = frameName(input, band->frame, source.frameCount());
        if (QString problem = visit(band->band, firstIndex + band->frame, name); !problem.isEmpty())
            return problem;
    }
    return {};
}

// Opens input i of the series, checking that it still holds its frames.
OpenedFrameSource reopenInput(const FrameSeries& series, qsizetype i) {
    // Placement relies on the counts taken by countFrames, so an input whose count has changed
    // since then is refused; a failed open passes its own error through.
    OpenedFrameSource opened = openFrameSource(series.inputs[i], series.colour);
    const int count = series.frameCounts[std::size_t(i)];
    if (opened.ok() && opened.source->frameCount() != count)
        return {nullptr, QStringLiteral("\"%1\" changed while it was read: it holds %2 frames, "
                                        "not %3.")
                             .arg(QDir::toNativeSeparators(series.inputs[i]))
                             .arg(opened.source->frameCount())
                             .arg(count)};
    return opened;
}

// Calls visitInput(source, i, from, to) for every input i of the series
// that holds frames of first .. last, from .. to being its own indices of
// them; stops at the first message.
template <class VisitInput>
QString forEachInput(const FrameSeries& series, int first, int last, VisitInput&& visitInput) {
    // Counts {3, 5}, first 2, last 5: input 0 gets its own frames 2 .. 2, and input 1 (start 3)
    // its frames 0 .. 2. Inputs after last are not opened.
    int start = 0; // the series index of the input's first frame
    for (qsizetype i = 0; i < series.inputs.size() && start <= last; ++i) {
        const int count = series.frameCounts[std::size_t(i)];
        const int from = std::max(first, start), to = std::min(last, start + count - 1);
        if (from <= to) {
            const OpenedFrameSource opened = reopenInput(series, i);
            if (!opened.ok())
                return opened.error;
            if (QString problem = visitInput(*opened.source, i, start, from - start, to - start);
                !problem.isEmpty())
                return problem;
        }
        start += count;
    }
    return {};
}

} // namespace

QString visitFrames(const FrameSeries& series, int first, int last, const FrameVisitor& visit) {
    return forEachInput(
        series, first, last, [&](FrameSource& source, qsizetype i, int start, int from, int to) {
            return visitInputFrames(source, series.inputs[i], start, from, to, visit);
        });
}

QString readFrames(const FrameSeries& series, int first, int last, std::vector<Frame>& frames) {
    // An empty range (last < first) gives an empty vector and opens no input; frame k of the
    // series goes to slot k - first.
    frames.assign(std::size_t(std::max(0, last - first + 1)), Frame());
    return forEachInput(series, first, last,
                        [&](FrameSource& source, qsizetype, int start, int from, int to) {
                            for (int frame = from; frame <= to; ++frame)
                                if (QString error = source.readInto(
                                        frame, frames[std::size_t(start + frame - first)]);
                                    !error.isEmpty())
                                    return error;
                            return QString();
                        });
}

QString visitFrameBands(const FrameSeries& series, int first, int last, std::size_t bandBytes,
                        int margin, const RowBandVisitor& visit) {
    return forEachInput(
        series, first, last, [&](FrameSource& source, qsizetype i, int start, int from, int to) {
            // Inputs that cannot read bands fall back to whole frames, each handed on as a single
            // band.
            if (const std::optional<FrameShape> shape = source.shapeOfRowBands()) {
                const std::size_t rowBytes = std::size_t(shape->width) * sampleSize(shape->type);
                // The reader keeps the band within the frame.
                const int bandRows = int(std::min<std::size_t>(
                    bandBytes / std::max<std::size_t>(1, rowBytes), std::size_t(shape->height)));
                return visitInputBands(source, *shape, series.inputs[i], start, from, to, bandRows,
                                       std::max(0, margin), visit);
            }
            return visitInputFrames(source, series.inputs[i], start, from, to,
                                    [&](const Frame& frame, int index, const QString& name) {
                                        return visit(RowBand::wholeFrame(frame), index, name);
                                    });
        });
}

QString FrameSeriesSequence::visitFrames(int first, int last, const FrameVisit& visit) {
    // Qualified so that it calls the free function and not this member of the same name; the
    // adapter drops the frame's name.
    return rowshift::visitFrames(
        m_series, first, last,
        [&visit](const Frame& frame, int index, const QString&) { return visit(frame, index); });
}

QString FrameSeriesSequence::readFrames(int first, int last, std::vector<Frame>& frames) {
    return rowshift::readFrames(m_series, first, last, frames);
}

QString FrameSeriesSequence::visitBands(int first, int last, std::size_t bandBytes, int margin,
                                        const BandVisit& visit) {
    return visitFrameBands(
        m_series, first, last, bandBytes, margin,
        [&visit](const RowBand& band, int index, const QString&) { return visit(band, index); });
}

} // namespace rowshift
