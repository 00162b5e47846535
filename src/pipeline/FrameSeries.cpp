#include "pipeline/FrameSeries.h"

#include <QDir>

#include <future>

OpenedFrameSource openInput(const QString& input) {
    return openFrameSource(input);
}

FrameSeriesOpen countFrames(const QStringList& inputs) {
    FrameSeriesOpen result;
    for (const QString& input : inputs) {
        const OpenedFrameSource opened = openInput(input);
        if (!opened.ok()) {
            result.error = opened.error;
            return result;
        }
        const int count = opened.source->frameCount();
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

FramePlace placeOf(const FrameSeries& series, int index) {
    FramePlace place{0, index};
    while (place.input + 1 < series.inputs.size() &&
           place.frame >= series.frameCounts[std::size_t(place.input)]) {
        place.frame -= series.frameCounts[std::size_t(place.input)];
        ++place.input;
    }
    return place;
}

QString frameName(const QString& input, int frameInInput, int framesInInput) {
    const QString quoted = QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(input));
    if (framesInInput == 1)
        return quoted;
    return QStringLiteral("%1 frame %2").arg(quoted).arg(frameInInput);
}

namespace {

// Frames from .. to of one input (indices within the input), visited in
// order. The next frame is read while this one is visited: reading and
// summing take turns on two cores, with two frames in memory, and the two
// are used again and again rather than set aside anew for every frame.
QString visitInputFrames(FrameSource& source, const QString& input, int firstIndex, int from,
                         int to, const FrameVisitor& visit) {
    Frame frames[2];
    auto readAhead = [&source, &frames](int frame) {
        Frame& into = frames[frame % 2];
        return std::async(std::launch::async,
                          [&source, &into, frame] { return source.readInto(frame, into); });
    };
    std::future<QString> next = readAhead(from);
    for (int frame = from; frame <= to; ++frame) {
        if (QString error = next.get(); !error.isEmpty())
            return error;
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

} // namespace

QString visitFrames(const FrameSeries& series, int first, int last, const FrameVisitor& visit) {
    int start = 0; // the series index of the input's first frame
    for (qsizetype i = 0; i < series.inputs.size() && start <= last; ++i) {
        const int count = series.frameCounts[std::size_t(i)];
        const int from = std::max(first, start), to = std::min(last, start + count - 1);
        if (from <= to) {
            const OpenedFrameSource opened = openInput(series.inputs[i]);
            if (!opened.ok())
                return opened.error;
            if (opened.source->frameCount() != count)
                return QStringLiteral("\"%1\" changed while it was read: it holds %2 frames, "
                                      "not %3.")
                    .arg(QDir::toNativeSeparators(series.inputs[i]))
                    .arg(opened.source->frameCount())
                    .arg(count);
            if (QString problem = visitInputFrames(*opened.source, series.inputs[i], start,
                                                   from - start, to - start, visit);
                !problem.isEmpty())
                return problem;
        }
        start += count;
    }
    return {};
}
