#include "pipeline/SeriesSpectrum.h"

#include <QDir>

DarkRead readDarkFrame(const QString& input) {
    if (input.isEmpty())
        return {};
    const OpenedFrameSource opened = openInput(input);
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

SeriesSum sumSeries(const FrameSeries& series, const std::optional<Calibration>& calibration,
                    const SpectrumOptions& options, const Frame* dark, const QString& darkInput,
                    const SeriesProgressCallback& reached) {
    SeriesSum sum;
    SpectrumBuilder builder = calibration ? SpectrumBuilder(*calibration, options, dark)
                                          : SpectrumBuilder(options, dark);
    if (!builder.problem().isEmpty()) {
        sum.error = builder.problem();
        return sum;
    }
    // The name of the dark frame belongs in a message about it.
    auto located = [&](const QString& name, const QString& problem) {
        return problem.contains(QStringLiteral("dark frame"))
                   ? QStringLiteral("%1 (dark frame \"%2\"): %3")
                         .arg(name, QDir::toNativeSeparators(darkInput), problem)
                   : QStringLiteral("%1: %2").arg(name, problem);
    };
    const int reference = options.reference;
    if (options.align && reference != 0) {
        sum.error = visitFrames(series, reference, reference,
                                [&](const Frame& frame, int, const QString& name) {
                                    const QString problem = builder.setReference(frame);
                                    return problem.isEmpty() ? problem : located(name, problem);
                                });
        if (!sum.error.isEmpty())
            return sum;
    }
    // Cosmics judged against the other frames need them all first: one pass
    // to measure the drifts and sum the frames, one to clean and add them.
    if (options.cosmics && series.total >= 3) {
        sum.error = visitFrames(series, 0, series.total - 1,
                                [&](const Frame& frame, int index, const QString& name) {
                                    if (reached)
                                        reached(index);
                                    const QString problem = builder.survey(frame);
                                    return problem.isEmpty() ? problem : located(name, problem);
                                });
        if (!sum.error.isEmpty())
            return sum;
    }
    sum.error = visitFrames(series, 0, series.total - 1,
                            [&](const Frame& frame, int index, const QString& name) {
                                if (reached)
                                    reached(index);
                                const QString problem = builder.add(frame);
                                return problem.isEmpty() ? problem : located(name, problem);
                            });
    if (sum.error.isEmpty())
        sum.spectrum = builder.finish();
    return sum;
}
