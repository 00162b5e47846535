#include "spectrum/SpectrumSum.h"

namespace rowshift {

namespace {

// A band of rows small enough to stay in the processor's cache (with the
// spectrum's running sums) from its reading to its summing, and tall enough
// that the rows read twice, as the margins of two bands, are few.
constexpr std::size_t RowBandBytes = std::size_t(512) << 10;

SpectrumBuilder builderFor(const SumSetup& setup, int first) {
    return setup.calibration ? SpectrumBuilder(*setup.calibration, setup.options, setup.dark, first)
                             : SpectrumBuilder(setup.options, setup.dark, first);
}

// One pass over frames: each step's refusal, a stop asked for by progress,
// or a reader's failure becomes the sum's failure.
class Pass {
public:
    Pass(SpectrumBuilder& builder, SumFailure& failure, const SumProgress& progress, int pass)
        : m_builder(builder), m_failure(failure), m_progress(progress), m_pass(pass) {}

    // Whether frame `index` may be taken; a stop is told once.
    bool goesOn(int index) {
        if (!m_progress || m_progress(index, m_pass))
            return true;
        m_failure = {SumFailure::Kind::Cancelled, index, {}};
        return false;
    }
    // A step's outcome for frame `index`: empty to go on, else why to stop.
    QString outcome(const QString& problem, int index) {
        if (!problem.isEmpty())
            m_failure = {m_builder.darkFrameRefused() ? SumFailure::Kind::DarkFrame
                                                      : SumFailure::Kind::Frame,
                         index, problem};
        return problem;
    }
    QString stopped() const { return QStringLiteral("stopped"); }
    // What a visit of the sequence returned: true when every frame was taken.
    bool finished(const QString& message) {
        if (!message.isEmpty() && m_failure.kind == SumFailure::Kind::None)
            m_failure = {SumFailure::Kind::Reading, -1, message};
        return message.isEmpty();
    }

private:
    SpectrumBuilder& m_builder;
    SumFailure& m_failure;
    const SumProgress& m_progress;
    int m_pass;
};

} // namespace

PartialSum sumFrames(FrameSequence& frames, int first, int last, const SumSetup& setup,
                     const SumProgress& progress) {
    PartialSum sum;
    SpectrumBuilder builder = builderFor(setup, first);
    if (!builder.problem().isEmpty()) {
        sum.failure = {SumFailure::Kind::Setup, -1, builder.problem()};
        return sum;
    }
    if (setup.hitLook)
        builder.setHitLookLevels(*setup.hitLook);
    const SpectrumOptions& options = setup.options;
    const bool measured = setup.drifts.has_value();

    // Aligned to a frame other than the first: that frame is known first.
    if (const int reference = options.reference; options.align && !measured && reference != first &&
                                                 reference >= first && reference <= last) {
        Pass pass(builder, sum.failure, {}, 0);
        if (!pass.finished(frames.visitFrames(reference, reference, [&](FrameRef frame, int i) {
                return pass.outcome(builder.setReference(frame), i);
            })))
            return sum;
    }
    // Cosmics judged against the other frames need them all first: one pass
    // to measure the drifts and sum the frames, one to clean and add them.
    const bool surveyed = options.cosmics && last - first + 1 >= 3;
    if (surveyed) {
        Pass pass(builder, sum.failure, progress, 0);
        if (!pass.finished(frames.visitFrames(first, last, [&](FrameRef frame, int i) {
                return pass.goesOn(i) ? pass.outcome(builder.survey(frame), i) : pass.stopped();
            })))
            return sum;
    }
    Pass pass(builder, sum.failure, progress, surveyed ? 1 : 0);
    auto add = [&](FrameRef frame, int i) {
        if (!pass.goesOn(i))
            return pass.stopped();
        return pass.outcome(
            measured ? builder.addMeasured(frame, (*setup.drifts)[std::size_t(i - first)])
                     : builder.add(frame),
            i);
    };
    auto addBand = [&](const RowBand& band, int i) {
        if (band.from == 0 && !pass.goesOn(i))
            return pass.stopped();
        return pass.outcome(builder.addRowBand(band), i);
    };
    // Frames come a band of rows at a time when nothing needs them whole;
    // the first is added whole when the look for hits takes its levels from
    // it (a run that does not start the series is given them).
    const bool bands = frames.readsBands() && !measured;
    int next = first;
    if (!(bands && builder.takesRowBands())) {
        if (!pass.finished(frames.visitFrames(first, first, add)))
            return sum;
        next = first + 1;
    }
    if (next <= last &&
        !pass.finished(bands && builder.takesRowBands()
                           ? frames.visitBands(next, last, RowBandBytes,
                                               SpectrumBuilder::RowBandMargin, addBand)
                           : frames.visitFrames(next, last, add)))
        return sum;
    sum.partial = builder.partial();
    sum.hitLook = builder.hitLookLevels();
    return sum;
}

SpectrumSum sumSpectrum(FrameSequence& frames, int count, const SumSetup& setup,
                        const SumProgress& progress) {
    PartialSum sum = sumFrames(frames, 0, count - 1, setup, progress);
    SpectrumSum result;
    result.failure = std::move(sum.failure);
    if (result.failure.kind == SumFailure::Kind::None)
        result.spectrum = finishSpectrum(sum.partial);
    return result;
}

ProfilesSum alignmentProfiles(FrameSequence& frames, int first, int last, const SumSetup& setup) {
    ProfilesSum sum;
    SumSetup aligning = setup;
    aligning.options.align = true;
    SpectrumBuilder builder = builderFor(aligning, first);
    if (!builder.problem().isEmpty()) {
        sum.failure = {SumFailure::Kind::Setup, -1, builder.problem()};
        return sum;
    }
    Pass pass(builder, sum.failure, {}, 0);
    pass.finished(frames.visitFrames(first, last, [&](FrameRef frame, int i) {
        std::vector<double> profile;
        const QString problem = builder.alignmentProfileOf(frame, profile);
        if (problem.isEmpty())
            sum.profiles.push_back(std::move(profile));
        return pass.outcome(problem, i);
    }));
    return sum;
}

ProfileDrifts driftsOfProfiles(std::span<const std::vector<double>> profiles,
                               SpectrumOptions options) {
    ProfileDrifts result;
    options.align = true;
    SpectrumBuilder builder(options);
    if (!builder.problem().isEmpty()) {
        result.failure = {SumFailure::Kind::Setup, -1, builder.problem()};
        return result;
    }
    // A reference other than frame 0 is known before the first frame is
    // measured, as the sum of the series knows it.
    const int reference = options.reference;
    if (reference != 0 && reference >= 0 && std::size_t(reference) < profiles.size())
        builder.setReferenceProfile(profiles[std::size_t(reference)]);
    for (std::size_t f = 0; f < profiles.size(); ++f)
        result.drifts.push_back(builder.measureProfile(profiles[f], int(f)));
    return result;
}

} // namespace rowshift
