/*
 * Implements the spectrum command for frame series. A call that contains --events is handed whole
 * to the event command. Otherwise the options are parsed, and readSpectrumRequest turns them into
 * a SpectrumRequest, or into one usage error, by reading the summing, noise, energy-axis and mask
 * choices in turn. runRequest then sums the series through seriesSpectrum while a throttled
 * progress line runs. After that it reports per-frame alignment and cosmic-ray outcomes on
 * standard error, writes the file outputs, and only after they succeed prints to standard output.
 * Returns Success, InputFailed or a usage error.
 */
#include "cli/SpectrumCommand.h"

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/EventSpectrumCommand.h"
#include "cli/ExitCode.h"
#include "cli/MaskOptions.h"
#include "cli/SpectrumOptions.h"
#include "imageops/ShiftKindName.h"
#include "pipeline/FrameSeries.h"
#include "pipeline/SpectrumRequest.h"
#include "spectrum/SpectrumExport.h"

#include <QDir>
#include <QElapsedTimer>

#include <cmath>
#include <limits>
#include <optional>
#include <variant>

namespace rowshift {

namespace {

// The long help fills its single %1 with energyAxisHelp(), the energy-axis text that this command
// shares with others.
CommandInfo spectrumCommand() {
    return {
        QStringLiteral("spectrum"),
        QStringLiteral(
            "rowshift-cli spectrum [--calibration CAL.json] [--shift whole|linear] "
            "[--oversample K] [--align] [--reference K] [--max-drift N] [--align-columns FROM:TO] "
            "[--columns FROM:TO] [--dark FILE] [--mask FILE] [--no-auto-mask] [--cosmics] "
            "[--gain G] "
            "[--read-noise R] [--dispersion D] [--zero auto|COLUMN] [--transpose] "
            "[-o SPECTRUM.csv] [--plot FILE.png] [--json] INPUT..."),
        QStringLiteral(
            "Sums a series of frames into one spectrum: every frame is straightened by the "
            "calibration's row shifts (nothing is written per frame; without --calibration "
            "its rows are summed as they are, for straight lines), optionally cleaned of "
            "cosmic-ray hits and aligned against the drift between frames, and its rows are "
            "summed down the columns. "
            "Each INPUT is an image file, a multi-page TIFF (every page a frame), a FITS image "
            "(.fits, .fits.gz or tile-compressed .fits.fz; FILE.fits[N] for HDU N; a cube is a "
            "series), a CBF file, or an HDF5 dataset written FILE.h5:/path/to/dataset (2-D: one "
            "frame; 3-D: frames x rows x columns; a NeXus file named alone is read at its "
            "default, or its only frames, and a detector's master file over all its data "
            "files). The frames are read one at a time, so memory stays that of "
            "a frame or "
            "two whatever the length of the series."),
        QStringLiteral(
            "The spectrum is written as CSV to SPECTRUM.csv with -o, else to standard output "
            "(unless --json), or as NeXus when SPECTRUM ends in .nxs, .nx5, .h5 or .hdf5 (an "
            "NXdata of counts, counts_errors, column, energy and pixels, the drifts, and an "
            "NXprocess naming this program, its options, inputs and calibration): a header line "
            "\"column,counts,pixels,error\" (\",energy\" "
            "added with --dispersion), then one line per bin: the bin's centre in input columns "
            "(column j centred on j), the summed counts, how many real pixels went into it (a "
            "bin covered by one row of one frame counts 1, a partly covered bin its covered "
            "fraction), the standard deviation of its counts, and its energy. Bins the shifts "
            "vacated hold neither counts nor pixels, so edge bins can be normalised by counts / "
            "pixels.\n"
            "\n"
            "error: each pixel of s counts (after --dark) has the variance G s + R^2, with "
            "--gain G counts per photon (default 1: counting data, Poisson) and --read-noise R "
            "in counts (default 0; a dark frame adds its own R^2), carried through the "
            "rebinning and the alignment: a pixel that puts the fraction w of its counts into "
            "a bin puts w^2 of its variance there.\n"
            "\n"
            "--shift whole moves rows by whole bins (with --oversample 1 the whole pixels of "
            "apply); linear moves them by the exact shift and shares each pixel's counts among "
            "the bins it overlaps. --oversample K puts K bins in every column, the counts "
            "spread over them by overlap (flux-conserving). --dark FILE (one frame of the "
            "frames' size) is subtracted from every frame first. --columns FROM:TO (input "
            "columns, both included) limits the bins written and the columns aligned on.\n"
            "\n"
            "Bad pixels count for nothing: not in the sums, not in a bin's pixels, not in the "
            "profiles alignment measures. --mask FILE gives the detector's own (one frame of the "
            "frames' size, non-zero = bad; a NeXus file's own pixel_mask beside the first "
            "input's frames counts too); the frames' own defects are found too, on the first "
            "three frames: negative codes of a counting detector (-1, -2), values at the top of "
            "their type (saturated, or wrapped around below 0), hot and dead columns one pixel "
            "wide, and single pixels far above their neighbours in the same place in every "
            "frame (or, in one frame, above its light). --no-auto-mask keeps only the given "
            "mask. The JSON counts the masked pixels by reason.\n"
            "\n"
            "--align: each frame's summed profile (straightened with exact shifts, one bin per "
            "column) is matched against the sum of the frames aligned so far, starting from the "
            "reference frame (--reference K, counting from 0 over all INPUTs; default the "
            "first), and the frame is moved left by its drift before it is added. The drift is "
            "measured on what the two profiles share: the lag is chosen on their significance "
            "(counts above the median in noise units) clipped at 5, so that every feature "
            "counts by its width rather than its height and a strong feature that only one of "
            "them holds cannot capture the match, then refined to a fraction of a column by the "
            "parabola through Pearson's correlation, leaving out the features only one of them "
            "shows. --align-columns FROM:TO measures it on those columns alone, of every frame "
            "(e.g. the elastic line, with room for its drift). --max-drift N moves no "
            "frame by more than N columns: the drift is looked "
            "for within N, and a frame whose best match lies on N or clearly beyond it is "
            "beyond-max-drift. A frame that correlates below 0.5 or shares less than half of "
            "its features with the reference (poor-correlation), or that another drift matches "
            "nearly as well within the profiles' own noise (ambiguous: a repeated pattern, "
            "analysers side by side; the drifts are named), is named on standard error and "
            "added without alignment.\n"
            "\n"
            "--cosmics replaces cosmic-ray hits before summing: pixels sharper than any line "
            "allows, along the line and across it. Within a frame (fewer than three frames), a "
            "pixel far above the medians of the three pixels above it and the three below it "
            "along the line, in its column and the two beside it, and far above what its row "
            "says (a row brighter as a whole, across a line too, is no hit); the frames' first "
            "and last rows are left alone. With three frames or more, a pixel far above the "
            "mean of the other frames (moved by their drift, scaled to the frame's level) at its "
            "column and both neighbours that is also such a hit in its own frame judged along "
            "16 rows of its line: a line brighter or new in one frame is no hit, a track of "
            "any direction is. Far is 6 noise units, the unit being sqrt(R^2 + G (expected - "
            "background) + G^2), or the scatter of the line along its column where that is "
            "larger, with R estimated from each frame unless --read-noise gives it: isolated "
            "pixels of a few photons in a photon-counting frame are kept; give --gain where one "
            "photon makes many counts. The pixels replaced are counted per frame on standard "
            "error and in the JSON. With three frames or more the frames are read twice. "
            "Without --cosmics, a frame whose pixels look like hits is named on standard "
            "error.\n"
            "\n"
            "%1\n"
            "\n"
            "--json writes one JSON document to standard output: frames (index, input, frame, "
            "drift in columns, correlation, status: reference, aligned, poor-correlation, "
            "beyond-max-drift, ambiguous (with rivalDrifts) or unaligned, cosmics replaced), the "
            "FWHM and column of the "
            "spectrum's main peak, the energy axis, the totals and the bins (the CSV's "
            "columns as arrays). "
            "--plot FILE.png draws the spectrum and the drift of every frame.\n"
            "\n"
            "Every output is written completely before it replaces a file of its name, and "
            "only once every frame was read: an unreadable input, a frame of a height the "
            "calibration was not made for, or a dark frame of another size stops the command "
            "with a message naming the input, and nothing is written. A progress line is shown "
            "when standard error is a terminal.\n"
            "\n"
            "--events: the INPUTs are lists of photon events, each photon moved by its exact "
            "shift and counted in bins below the pixel (\"rowshift-cli spectrum --events "
            "--help\" tells how).\n"
            "\n"
            "Exit status: 0 done (warnings included), 1 an input or an output failed, 2 usage "
            "error.")
            .arg(energyAxisHelp()),
    };
}

// Shows "frame N of M" at most ten times a second.
class ProgressLine {
public:
    // The clock starts at construction, so the first frame is shown only once 100 ms have passed,
    // unless it is also the last.
    ProgressLine(Console& console, int total) : m_console(console), m_total(total) {
        m_clock.start();
    }
    // Destroying the object ends the progress line, so replacing it or leaving its scope closes
    // the line before anything else is printed.
    ~ProgressLine() { m_console.endProgress(); }
    void reached(int index) {
        // Nothing is drawn unless the console shows progress. Otherwise a frame is skipped when
        // under 100 ms have passed, except the last one (index + 1 == total): with 50 frames,
        // index 49 is always drawn, so the line ends on "frame 50 of 50".
        if (!m_console.showsProgress() || (m_clock.elapsed() < 100 && index + 1 < m_total))
            return;
        m_clock.restart();
        m_console.progress(QStringLiteral("spectrum: frame %1 of %2").arg(index + 1).arg(m_total));
    }

private:
    Console& m_console;
    int m_total;
    QElapsedTimer m_clock;
};

// Three decimals are what a person reads in a warning.
QString roundedText(double value) {
    // Rounds to a multiple of 0.001 before formatting, so 2.34567 is shown as 2.346.
    return QString::fromLatin1(decimalText(std::round(value * 1000) / 1000));
}

// The drift found and its rivals: "-2.1 and 113" or "-2.1, 113 and -117".
QString driftsText(const FrameDrift& frame) {
    // The found drift comes first and its rivals after it. The last entry is taken off and joined
    // with " and ", so the drift -2.1 with rivals 113 and -117 reads "-2.1, 113 and -117".
    QStringList drifts{roundedText(frame.drift)};
    for (double rival : frame.rivalDrifts)
        drifts << roundedText(rival);
    const QString last = drifts.takeLast();
    return drifts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString pixelsText(int count) {
    // Chooses singular or plural, so a count of 1 reads "1 pixel".
    return count == 1 ? QStringLiteral("1 pixel") : QStringLiteral("%1 pixels").arg(count);
}

// What became of every frame that the user should hear of: alignment
// refused, hits replaced, hits suspected.
void reportFrames(const Spectrum& spectrum, const FrameSeries& series,
                  const SpectrumRequest& request, Console& console) {
    // Counts the frames with suspected hits. Only the first ten get a message of their own, which
    // keeps a long series from flooding standard error.
    int suspected = 0;
    for (const FrameDrift& frame : spectrum.frames) {
        const QString name = frameName(series, frame.index);
        // Poor, beyond-max-drift and ambiguous frames each get their own warning, and all three
        // say that the frame was added unaligned. Any other status passes without a word.
        if (frame.status == DriftStatus::Poor)
            console.error(QStringLiteral("warning: frame %1 (%2) matches the reference poorly "
                                         "(correlation %3, drift %4); added without alignment.")
                              .arg(frame.index)
                              .arg(name, roundedText(frame.correlation), roundedText(frame.drift)));
        else if (frame.status == DriftStatus::Beyond)
            console.error(QStringLiteral("warning: frame %1 (%2) drifts beyond --max-drift %3 "
                                         "(best drift found %4, correlation %5); added without "
                                         "alignment.")
                              .arg(frame.index)
                              .arg(name)
                              .arg(request.options.maxDrift)
                              .arg(roundedText(frame.drift), roundedText(frame.correlation)));
        else if (frame.status == DriftStatus::Ambiguous)
            console.error(
                QStringLiteral("warning: frame %1 (%2) matches the reference nearly as "
                               "well at drifts %3 columns; added without alignment "
                               "(--max-drift N or --align-columns FROM:TO can tell them apart).")
                    .arg(frame.index)
                    .arg(name, driftsText(frame)));
        // With --cosmics, every frame reports its replaced count, even when that count is 0.
        // Without it, only frames with suspected hits are mentioned.
        if (request.options.cosmics)
            console.error(QStringLiteral("frame %1 (%2): %3 replaced as %4.")
                              .arg(frame.index)
                              .arg(name, pixelsText(frame.cosmics),
                                   frame.cosmics == 1 ? QStringLiteral("a cosmic-ray hit")
                                                      : QStringLiteral("cosmic-ray hits")));
        else if (frame.suspectedCosmics > 0) {
            if (++suspected <= 10)
                console.error(QStringLiteral("warning: %1 in frame %2 (%3) %4 (one row in %5 was "
                                             "looked at); --cosmics replaces %6.")
                                  .arg(pixelsText(frame.suspectedCosmics))
                                  .arg(frame.index)
                                  .arg(name, frame.suspectedCosmics == 1
                                                 ? QStringLiteral("looks like a cosmic-ray hit")
                                                 : QStringLiteral("look like cosmic-ray hits"))
                                  .arg(HitLookRowStep)
                                  .arg(frame.suspectedCosmics == 1 ? QStringLiteral("it")
                                                                   : QStringLiteral("them")));
        }
    }
    // When more than ten frames had suspected hits, one closing line gives the total, counting the
    // ten already named. Fourteen such frames give ten lines and then "14 frames".
    if (suspected > 10)
        console.error(
            QStringLiteral("warning: pixels in %1 frames in all look like cosmic-ray hits; "
                           "--cosmics replaces them.")
                .arg(suspected));
}

// Why the request made no spectrum, with the frame named where one was
// refused (and the dark frame's file where it does not fit it).
QString refusalText(const SpectrumRefusal& refusal, const FrameSeries& series,
                    const SpectrumRequest& request) {
    // Refusals of the request itself are worded here. Only the Sum kind falls through to the
    // second switch, which names the failing frame.
    switch (refusal.kind) {
    case SpectrumRefusal::Kind::Reference:
        // Frames are counted from 0, so with 12 frames the valid references are 0 to 11.
        return QStringLiteral("--reference %1: the inputs hold %2 frames, 0 to %3.")
            .arg(request.options.reference)
            .arg(refusal.frames)
            .arg(refusal.frames - 1);
    case SpectrumRefusal::Kind::CsvIsPlot:
        return outputClashText({{}, true});
    case SpectrumRefusal::Kind::Sum:
        break;
    default:
        return refusal.message;
    }
    const SumFailure& failure = refusal.sum;
    switch (failure.kind) {
    // A failing frame is named by frameName; a dark frame that does not fit is named too, along
    // with its file.
    case SumFailure::Kind::Frame:
        return QStringLiteral("%1: %2").arg(frameName(series, failure.frame), failure.reason);
    case SumFailure::Kind::DarkFrame:
        return QStringLiteral("%1 (dark frame \"%2\"): %3")
            .arg(frameName(series, failure.frame), QDir::toNativeSeparators(request.darkFile),
                 failure.reason);
    default:
        break;
    }
    // Any other sum failure carries its full reason already.
    return failure.reason;
}

int runRequest(const SpectrumRequest& request, Console& console) {
    // The progress line lives in its own block, so it is destroyed, and its line ended, before any
    // refusal or warning is printed below.
    SeriesSpectrum result;
    {
        // Cosmics across frames read the series twice; each pass counts anew.
        std::optional<ProgressLine> line;
        int shownPass = -1;
        // Each new pass replaces the line through emplace, which closes the old one and restarts
        // the count at "frame 1". Cross-frame cosmic removal reads the series twice this way.
        result = seriesSpectrum(request, [&](int index, int pass, int frames) {
            if (pass != shownPass)
                line.emplace(console, frames);
            shownPass = pass;
            line->reached(index);
        });
    }
    // A refusal is reported on its own, without per-frame warnings, and nothing is written.
    if (!result.ok()) {
        console.error(refusalText(result.refusal, result.series, request));
        return InputFailed;
    }
    // Frame warnings come out before any output is written. Standard output is tried only when
    // writeSeriesSpectrum succeeded, and the JSON document is built lazily, only if printSpectrum
    // asks for it.
    reportFrames(result.spectrum, result.series, request, console);
    QString problem = writeSeriesSpectrum(result, request);
    if (problem.isEmpty())
        problem = printSpectrum(
            result.spectrum, request.outputs,
            [&] { return seriesSpectrumDocument(result, request); }, console);
    if (!problem.isEmpty()) {
        console.error(problem);
        return InputFailed;
    }
    return Success;
}

struct SpectrumCommandOptions {
    QCommandLineOption calibration{
        QStringLiteral("calibration"),
        QStringLiteral("The calibration; without it rows are summed as they are."),
        QStringLiteral("CAL.json")};
    // whole is the default, so the option always yields a name for shiftKindNamed to check.
    QCommandLineOption shift{QStringLiteral("shift"),
                             QStringLiteral("How rows move: whole (default) or linear."),
                             QStringLiteral("whole|linear"), QStringLiteral("whole")};
    BinOptions bins{QStringLiteral("Only the input columns FROM to TO (both included).")};
    AlignOptions align{QStringLiteral("frame"), QStringLiteral("any")};
    MaskOptions masks;
    QCommandLineOption cosmics{QStringLiteral("cosmics"),
                               QStringLiteral("Replace cosmic-ray hits before summing.")};
    // The default "1" is parsed like a given value, so readNoiseOptions always finds a gain.
    QCommandLineOption gain{QStringLiteral("gain"),
                            QStringLiteral("Counts per photon (default 1: counting data)."),
                            QStringLiteral("G"), QStringLiteral("1")};
    // This has no default: when the option is absent, readNoise stays empty, which the help
    // describes as 0 for the error bars and estimated for the cosmics.
    QCommandLineOption readNoise{
        QStringLiteral("read-noise"),
        QStringLiteral("Read noise in counts (error bars: default 0; cosmics: estimated)."),
        QStringLiteral("R")};
    EnergyAxisOptions energy;
    QCommandLineOption dark{QStringLiteral("dark"),
                            QStringLiteral("Subtract this dark frame from every frame first."),
                            QStringLiteral("FILE")};
    QCommandLineOption output{
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the spectrum to this CSV file (replaced only once it is complete)."),
        QStringLiteral("SPECTRUM.csv")};
    QCommandLineOption plot{QStringLiteral("plot"),
                            QStringLiteral("Draw the spectrum and the drifts into a PNG file."),
                            QStringLiteral("FILE.png")};
    QCommandLineOption json{
        QStringLiteral("json"),
        QStringLiteral("Write the drifts, the FWHM and the totals as JSON to standard output.")};
    QCommandLineOption transpose{
        QStringLiteral("transpose"),
        QStringLiteral("The lines run left to right: the spectrum runs down the rows (a "
                       "calibration find --transpose made says so itself).")};

    // In the order the help lists them.
    QList<QCommandLineOption> all() const {
        return {calibration,
                shift,
                bins.oversample,
                align.align,
                align.reference,
                align.maxDrift,
                align.alignColumns,
                bins.columns,
                dark,
                masks.mask,
                masks.noAutoMask,
                cosmics,
                gain,
                readNoise,
                energy.dispersion,
                energy.zero,
                output,
                plot,
                json,
                transpose};
    }
};

// How rows move, onto which bins, and whether frames are aligned; empty
// when understood, else the usage error.
QString readSummingOptions(const QCommandLineParser& parser, const SpectrumCommandOptions& options,
                           SpectrumOptions& summing) {
    const QString shift = parser.value(options.shift);
    // An unknown name is refused with the text shiftKindRefusal gives, followed by a full stop.
    const std::optional<ShiftKind> shiftKind = shiftKindNamed(shift);
    if (!shiftKind)
        return shiftKindRefusal(QStringLiteral("--shift"), shift) + QLatin1Char('.');
    summing.shift.kind = *shiftKind;
    if (const QString problem = readBins(parser, options.bins, summing.oversample, summing.columns);
        !problem.isEmpty())
        return problem;
    AlignChoice alignment;
    if (const QString problem =
            readAlign(parser, options.align, QStringLiteral("frame"), alignment);
        !problem.isEmpty())
        return problem;
    summing.align = alignment.align;
    summing.reference = alignment.reference;
    // Without --max-drift the search is unbounded (AnyLag).
    summing.maxDrift = alignment.maxDrift.value_or(AnyLag);
    summing.alignColumns = alignment.alignColumns;
    return {};
}

// The cosmics and the noise they and the error bars are judged by; empty
// when understood, else the usage error.
QString readNoiseOptions(const QCommandLineParser& parser, const SpectrumCommandOptions& options,
                         SpectrumOptions& summing) {
    summing.cosmics = parser.isSet(options.cosmics);
    const auto gain = realNumber(parser.value(options.gain));
    // The gain must parse and be strictly positive; 0 and negative values are refused with the
    // text as typed.
    if (!gain || *gain <= 0)
        return QStringLiteral("--gain must be a number of counts per photon above 0, not \"%1\".")
            .arg(parser.value(options.gain));
    summing.gain = *gain;
    if (parser.isSet(options.readNoise)) {
        // A read noise of 0 is accepted and only a negative one is refused; when the option is not
        // given, the field keeps whatever value the request started with.
        summing.readNoise = realNumber(parser.value(options.readNoise));
        if (!summing.readNoise || *summing.readNoise < 0)
            return QStringLiteral("--read-noise must be a number of counts from 0, not \"%1\".")
                .arg(parser.value(options.readNoise));
    }
    return {};
}

// The request the options make, or the usage error that refuses them.
std::variant<SpectrumRequest, QString> readSpectrumRequest(const QCommandLineParser& parser,
                                                           const SpectrumCommandOptions& options) {
    // Checks run in a fixed order: the calibration name, the inputs, summing, noise, energy axis,
    // mask, and finally empty file names. Only the first problem found is reported.
    SpectrumRequest request;
    request.calibrationFile = parser.value(options.calibration);
    request.darkFile = parser.value(options.dark);
    request.outputs = {parser.value(options.output), parser.value(options.plot),
                       parser.isSet(options.json)};
    request.transpose = parser.isSet(options.transpose);
    request.inputs = parser.positionalArguments();
    // An empty --calibration "" is refused, while a calibration that was never given means rows
    // are summed unshifted.
    if (parser.isSet(options.calibration) && request.calibrationFile.isEmpty())
        return QStringLiteral("--calibration needs a file name.");
    if (request.inputs.isEmpty())
        return QStringLiteral("no INPUT was given.");
    if (QString problem = readSummingOptions(parser, options, request.options); !problem.isEmpty())
        return problem;
    if (QString problem = readNoiseOptions(parser, options, request.options); !problem.isEmpty())
        return problem;
    if (QString problem = readEnergyAxis(parser, options.energy, request.options.dispersion,
                                         request.options.zero);
        !problem.isEmpty())
        return problem;
    MaskChoice mask;
    if (QString problem = readMaskChoice(parser, options.masks, mask); !problem.isEmpty())
        return problem;
    request.maskFile = mask.file;
    request.maskDefects = mask.defects;
    // names().last() is the long name, so an empty -o is reported as "--output needs a file name."
    for (const auto* option : {&options.output, &options.plot, &options.dark})
        if (parser.isSet(*option) && parser.value(*option).isEmpty())
            return QStringLiteral("--%1 needs a file name.").arg(option->names().last());
    return request;
}

} // namespace

int runSpectrum(const QStringList& arguments, Console& console) {
    // Photon events are summed by a command of their own, with its own options.
    if (arguments.contains(QStringLiteral("--events")))
        return runSpectrumEvents(arguments, console);
    const CommandInfo command = spectrumCommand();
    const SpectrumCommandOptions options;
    QCommandLineParser parser;
    // all() lists the options in help order, so the help shows them in that order.
    parser.addOptions(options.all());
    parser.addPositionalArgument(
        QStringLiteral("INPUT"),
        QStringLiteral("Images, multi-page TIFFs, FITS files, FILE.h5:/dataset."),
        QStringLiteral("INPUT..."));
    if (const auto done = parseCommandLine(parser, command, arguments, console))
        return *done;
    auto read = readSpectrumRequest(parser, options);
    // The variant holds either the request or the usage error. A usage error prints the command's
    // usage and never starts reading frames.
    if (const auto* problem = std::get_if<QString>(&read))
        return usageError(console, command, *problem);
    return runRequest(std::get<SpectrumRequest>(read), console);
}

} // namespace rowshift
