#include "pipeline/SeriesSpectrum.h"

#include <QDir>

namespace rowshift {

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

namespace {

// A band of rows small enough to stay in the processor's cache (with the
// spectrum's running sums) from its reading to its summing, and tall enough
// that the rows read twice, as the margins of two bands, are few.
constexpr std::size_t RowBandBytes = std::size_t(512) << 10;

} // namespace

SeriesSum sumSeries(const FrameSeries& series, const std::optional<Calibration>& calibration,
                    const SpectrumOptions& options, const Frame* dark, const QString& darkInput,
                    const SeriesProgressCallback& reached) {
    SeriesSum sum;
    SpectrumBuilder builder =
        calibration ? SpectrumBuilder(*calibration, options, dark) : SpectrumBuilder(options, dark);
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
    auto add = [&](const Frame& frame, int index, const QString& name) {
        if (reached)
            reached(index);
        const QString problem = builder.add(frame);
        return problem.isEmpty() ? problem : located(name, problem);
    };
    auto addBand = [&](const RowBand& band, int index, const QString& name) {
        if (reached && band.from == 0)
            reached(index);
        const QString problem = builder.addRowBand(band);
        return problem.isEmpty() ? problem : located(name, problem);
    };
    // The first frame is added whole (the look for hits takes its levels);
    // the others a band of rows at a time when nothing needs them whole.
    sum.error = visitFrames(series, 0, 0, add);
    if (sum.error.isEmpty() && series.total > 1)
        sum.error = builder.takesRowBands()
                        ? visitFrameBands(series, 1, series.total - 1, RowBandBytes,
                                          SpectrumBuilder::RowBandMargin, addBand)
                        : visitFrames(series, 1, series.total - 1, add);
    if (sum.error.isEmpty())
        sum.spectrum = builder.finish();
    return sum;
}

} // namespace rowshift
