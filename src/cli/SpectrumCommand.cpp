#include "cli/SpectrumCommand.h"

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/EventSpectrumCommand.h"
#include "cli/ExitCode.h"
#include "cli/FrameSeries.h"
#include "cli/SameFile.h"
#include "frame/Hdf5FrameSource.h"
#include "io/AtomicFile.h"
#include "model/CalibrationFile.h"
#include "spectrum/SpectrumExport.h"
#include "spectrum/SpectrumPlot.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <optional>

namespace {

CommandInfo spectrumCommand() {
    return {
        QStringLiteral("spectrum"),
        QStringLiteral("rowshift-cli spectrum --calibration CAL.json [--shift whole|linear] "
                       "[--oversample K] [--align] [--reference K] [--columns FROM:TO] "
                       "[--dark FILE] [-o SPECTRUM.csv] [--plot FILE.png] [--json] INPUT..."),
        QStringLiteral(
            "Sums a series of frames into one spectrum: every frame is straightened by the "
            "calibration's row shifts (nothing is written per frame), optionally aligned "
            "against the drift between frames, and its rows are summed down the columns. "
            "Each INPUT is an image file, a multi-page TIFF (every page a frame) or an HDF5 "
            "dataset written FILE.h5:/path/to/dataset (2-D: one frame; 3-D: frames x rows x "
            "columns). The frames are read one at a time, so memory stays that of a frame or "
            "two whatever the length of the series."),
        QStringLiteral(
            "The spectrum is written as CSV to SPECTRUM.csv with -o, else to standard output "
            "(unless --json): a header line \"column,counts,pixels\", then one line per bin: "
            "the bin's centre in input columns (column j centred on j), the summed counts, and "
            "how many real pixels went into it (a bin covered by one row of one frame counts 1, "
            "a partly covered bin its covered fraction). Bins the shifts vacated hold neither "
            "counts nor pixels, so edge bins can be normalised by counts / pixels.\n"
            "\n"
            "--shift whole moves rows by whole bins (with --oversample 1 the whole pixels of "
            "apply); linear moves them by the exact shift and shares each pixel's counts among "
            "the bins it overlaps. --oversample K puts K bins in every column, the counts "
            "spread over them by overlap (flux-conserving). --dark FILE (one frame of the "
            "frames' size) is subtracted from every frame first. --columns FROM:TO (input "
            "columns, both included) limits the bins written and the columns aligned on.\n"
            "\n"
            "--align: each frame's summed profile (straightened with exact shifts, one bin per "
            "column) is cross-correlated with the reference frame's (--reference K, counting "
            "from 0 over all INPUTs; default the first), the best whole lag refined by a "
            "parabola, and the frame is moved left by its drift before it is added. A frame "
            "whose correlation is below 0.5, or whose drift is 10 columns or more, is named on "
            "standard error and added without alignment.\n"
            "\n"
            "--json writes one JSON document to standard output: frames (index, input, frame, "
            "drift in columns, correlation, status: reference, aligned, poor-correlation or "
            "unaligned), the FWHM and column of the spectrum's main peak, and the totals. "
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
            "error."),
    };
}

struct SpectrumRequest {
    QString calibrationFile;
    QString darkFile;
    QString outputFile;
    QString plotFile;
    bool json = false;
    QStringList inputs;
    SpectrumOptions options;
};

std::optional<SampleRange> columnRange(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^(\\d{1,9}):(\\d{1,9})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const SampleRange range{match.captured(1).toInt(), match.captured(2).toInt()};
    if (range.from > range.to)
        return std::nullopt;
    return range;
}

// The file part of an input ("FILE.h5:/dataset" names FILE).
QString inputFile(const QString& input) {
    if (const auto dataset = hdf5Input(input))
        return dataset->file;
    return input;
}

// An output that would replace an input, or the other output; empty if none.
QString outputClash(const SpectrumRequest& request) {
    QStringList readFiles = {request.calibrationFile};
    if (!request.darkFile.isEmpty())
        readFiles << inputFile(request.darkFile);
    for (const QString& input : request.inputs)
        readFiles << inputFile(input);
    for (const QString& output : {request.outputFile, request.plotFile}) {
        if (output.isEmpty())
            continue;
        for (const QString& file : readFiles)
            if (isSameFile(output, file))
                return QStringLiteral("\"%1\" is an input; it is not written over.")
                    .arg(QDir::toNativeSeparators(output));
    }
    if (!request.outputFile.isEmpty() && !request.plotFile.isEmpty() &&
        (request.outputFile == request.plotFile ||
         isSameFile(request.outputFile, request.plotFile)))
        return QStringLiteral("-o and --plot name the same file.");
    return {};
}

// The dark frame, or why it cannot be used.
struct DarkRead {
    std::optional<Frame> frame;
    QString error;
};

DarkRead readDark(const QString& input) {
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

// Shows "frame N of M" at most ten times a second.
class SeriesProgress {
public:
    SeriesProgress(Console& console, int total) : m_console(console), m_total(total) {
        m_clock.start();
    }
    ~SeriesProgress() { m_console.endProgress(); }
    void reached(int index) {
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

struct SeriesSum {
    Spectrum spectrum;
    QString error;
};

SeriesSum sumSeries(const FrameSeries& series, const Calibration& calibration,
                    const SpectrumRequest& request, const Frame* dark, Console& console) {
    SeriesSum sum;
    SpectrumBuilder builder(calibration, request.options, dark);
    if (!builder.problem().isEmpty()) {
        sum.error = builder.problem();
        return sum;
    }
    // The name of the dark frame belongs in a message about it.
    auto located = [&](const QString& name, const QString& problem) {
        return problem.contains(QStringLiteral("dark frame"))
                   ? QStringLiteral("%1 (dark frame \"%2\"): %3")
                         .arg(name, QDir::toNativeSeparators(request.darkFile), problem)
                   : QStringLiteral("%1: %2").arg(name, problem);
    };
    const int reference = request.options.reference;
    if (request.options.align && reference != 0) {
        sum.error = visitFrames(series, reference, reference,
                                [&](const Frame& frame, int, const QString& name) {
                                    const QString problem = builder.setReference(frame);
                                    return problem.isEmpty() ? problem : located(name, problem);
                                });
        if (!sum.error.isEmpty())
            return sum;
    }
    SeriesProgress progress(console, series.total);
    sum.error = visitFrames(series, 0, series.total - 1,
                            [&](const Frame& frame, int index, const QString& name) {
                                progress.reached(index);
                                const QString problem = builder.add(frame);
                                return problem.isEmpty() ? problem : located(name, problem);
                            });
    if (sum.error.isEmpty())
        sum.spectrum = builder.finish();
    return sum;
}

QString shiftName(ShiftKind kind) {
    return kind == ShiftKind::Linear ? QStringLiteral("linear") : QStringLiteral("whole");
}

QByteArray jsonDocument(const SeriesSum& sum, const FrameSeries& series,
                        const SpectrumRequest& request) {
    QJsonObject document = spectrumJson(sum.spectrum);
    QJsonArray frames = document.value(QStringLiteral("frames")).toArray();
    for (qsizetype i = 0; i < frames.size(); ++i) {
        QJsonObject frame = frames[i].toObject();
        const FramePlace place = placeOf(series, int(i));
        frame.insert(QStringLiteral("input"), series.inputs[place.input]);
        frame.insert(QStringLiteral("frame"), place.frame);
        frames[i] = frame;
    }
    document.insert(QStringLiteral("frames"), frames);
    document.insert(QStringLiteral("format"), QStringLiteral("rowshift-spectrum"));
    document.insert(QStringLiteral("version"), 1);
    document.insert(QStringLiteral("calibration"), request.calibrationFile);
    document.insert(QStringLiteral("shift"), shiftName(request.options.shift.kind));
    document.insert(QStringLiteral("align"), request.options.align);
    document.insert(QStringLiteral("reference"), request.options.reference);
    const int width = sum.spectrum.width;
    const SampleRange columns = request.options.columns.value_or(SampleRange{0, width - 1});
    document.insert(QStringLiteral("columns"), QJsonObject{{QStringLiteral("from"), columns.from},
                                                           {QStringLiteral("to"), columns.to}});
    if (!request.darkFile.isEmpty())
        document.insert(QStringLiteral("dark"), request.darkFile);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

QString writePlot(const QString& file, const Spectrum& spectrum, const QString& title) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(spectrumPlot(spectrum, title)))
        return QStringLiteral("the plot could not be made: %1.").arg(writer.errorString());
    return writeFileAtomically(file, bytes);
}

// Three decimals are what a person reads in a warning.
QString roundedText(double value) {
    return QString::fromLatin1(decimalText(std::round(value * 1000) / 1000));
}

void warnOfPoorFrames(const SeriesSum& sum, const FrameSeries& series, Console& console) {
    for (const FrameDrift& frame : sum.spectrum.frames) {
        if (frame.status != DriftStatus::Poor)
            continue;
        const FramePlace place = placeOf(series, frame.index);
        const QString name = frameName(series.inputs[place.input], place.frame,
                                       series.frameCounts[std::size_t(place.input)]);
        console.error(QStringLiteral("warning: frame %1 (%2) matches the reference poorly "
                                     "(correlation %3, drift %4); added without alignment.")
                          .arg(frame.index)
                          .arg(name, roundedText(frame.correlation), roundedText(frame.drift)));
    }
}

// Writes every output the request asks for; empty, or the first failure.
QString writeOutputs(const SeriesSum& sum, const FrameSeries& series,
                     const SpectrumRequest& request, Console& console) {
    if (!request.outputFile.isEmpty())
        if (QString problem = writeFileAtomically(request.outputFile, spectrumCsv(sum.spectrum));
            !problem.isEmpty())
            return problem;
    if (!request.plotFile.isEmpty()) {
        const QString title =
            QStringLiteral("%1 frames, %2")
                .arg(sum.spectrum.frames.size())
                .arg(QDir::toNativeSeparators(request.inputs.constFirst()) +
                     (request.inputs.size() > 1 ? QStringLiteral(" ...") : QString()));
        if (QString problem = writePlot(request.plotFile, sum.spectrum, title); !problem.isEmpty())
            return problem;
    }
    const bool csvToOutput = request.outputFile.isEmpty() && !request.json;
    if (csvToOutput || request.json)
        if (!console.writeOutput(csvToOutput ? spectrumCsv(sum.spectrum)
                                             : jsonDocument(sum, series, request)))
            return QStringLiteral("could not write to standard output.");
    return {};
}

int runRequest(const SpectrumRequest& request, Console& console) {
    if (const QString clash = outputClash(request); !clash.isEmpty()) {
        console.error(clash);
        return InputFailed;
    }
    const CalibrationRead calibration = readCalibrationFile(request.calibrationFile);
    if (!calibration.ok()) {
        console.error(calibration.error);
        return InputFailed;
    }
    const DarkRead dark = readDark(request.darkFile);
    if (!dark.error.isEmpty()) {
        console.error(dark.error);
        return InputFailed;
    }
    const FrameSeriesOpen opened = countFrames(request.inputs);
    if (!opened.ok()) {
        console.error(opened.error);
        return InputFailed;
    }
    if (request.options.reference >= opened.series.total) {
        console.error(QStringLiteral("--reference %1: the inputs hold %2 frames, 0 to %3.")
                          .arg(request.options.reference)
                          .arg(opened.series.total)
                          .arg(opened.series.total - 1));
        return InputFailed;
    }
    const SeriesSum sum = sumSeries(opened.series, calibration.calibration, request,
                                    dark.frame ? &*dark.frame : nullptr, console);
    if (!sum.error.isEmpty()) {
        console.error(sum.error);
        return InputFailed;
    }
    warnOfPoorFrames(sum, opened.series, console);
    if (const QString problem = writeOutputs(sum, opened.series, request, console);
        !problem.isEmpty()) {
        console.error(problem);
        return InputFailed;
    }
    return Success;
}

} // namespace

int runSpectrum(const QStringList& arguments, Console& console) {
    // Photon events are summed by a command of their own, with its own options.
    if (arguments.contains(QStringLiteral("--events")))
        return runSpectrumEvents(arguments, console);
    const CommandInfo command = spectrumCommand();
    QCommandLineParser parser;
    const QCommandLineOption calibrationOption(QStringLiteral("calibration"),
                                               QStringLiteral("The calibration (required)."),
                                               QStringLiteral("CAL.json"));
    const QCommandLineOption shiftOption(
        QStringLiteral("shift"), QStringLiteral("How rows move: whole (default) or linear."),
        QStringLiteral("whole|linear"), QStringLiteral("whole"));
    const QCommandLineOption oversampleOption(
        QStringLiteral("oversample"),
        QStringLiteral("Bins per column, 1 (default) to %1.").arg(MaxOversample),
        QStringLiteral("K"), QStringLiteral("1"));
    const QCommandLineOption alignOption(
        QStringLiteral("align"), QStringLiteral("Measure and undo the drift of every frame."));
    const QCommandLineOption referenceOption(
        QStringLiteral("reference"),
        QStringLiteral("The frame aligned to, counting from 0 (default 0); needs --align."),
        QStringLiteral("K"), QStringLiteral("0"));
    const QCommandLineOption columnsOption(
        QStringLiteral("columns"),
        QStringLiteral("Only the input columns FROM to TO (both included)."),
        QStringLiteral("FROM:TO"));
    const QCommandLineOption darkOption(
        QStringLiteral("dark"), QStringLiteral("Subtract this dark frame from every frame first."),
        QStringLiteral("FILE"));
    const QCommandLineOption outputOption(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the spectrum to this CSV file (replaced only once it is complete)."),
        QStringLiteral("SPECTRUM.csv"));
    const QCommandLineOption plotOption(
        QStringLiteral("plot"), QStringLiteral("Draw the spectrum and the drifts into a PNG file."),
        QStringLiteral("FILE.png"));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"),
        QStringLiteral("Write the drifts, the FWHM and the totals as JSON to standard output."));
    parser.addOptions({calibrationOption, shiftOption, oversampleOption, alignOption,
                       referenceOption, columnsOption, darkOption, outputOption, plotOption,
                       jsonOption});
    parser.addPositionalArgument(QStringLiteral("INPUT"),
                                 QStringLiteral("Images, multi-page TIFFs, FILE.h5:/dataset."),
                                 QStringLiteral("INPUT..."));
    if (const auto done = parseCommandLine(parser, command, arguments, console))
        return *done;

    SpectrumRequest request;
    request.calibrationFile = parser.value(calibrationOption);
    request.darkFile = parser.value(darkOption);
    request.outputFile = parser.value(outputOption);
    request.plotFile = parser.value(plotOption);
    request.json = parser.isSet(jsonOption);
    request.inputs = parser.positionalArguments();
    if (request.calibrationFile.isEmpty())
        return usageError(console, command, QStringLiteral("--calibration CAL.json is required."));
    if (request.inputs.isEmpty())
        return usageError(console, command, QStringLiteral("no INPUT was given."));
    const QString shift = parser.value(shiftOption);
    if (shift != QLatin1String("whole") && shift != QLatin1String("linear"))
        return usageError(
            console, command,
            QStringLiteral("--shift must be whole or linear, not \"%1\".").arg(shift));
    request.options.shift.kind =
        shift == QLatin1String("linear") ? ShiftKind::Linear : ShiftKind::Whole;
    const auto oversample = wholeNumber(parser.value(oversampleOption), 1, MaxOversample);
    if (!oversample)
        return usageError(console, command,
                          QStringLiteral("--oversample must be a whole number from 1 to %1, not "
                                         "\"%2\".")
                              .arg(MaxOversample)
                              .arg(parser.value(oversampleOption)));
    request.options.oversample = *oversample;
    request.options.align = parser.isSet(alignOption);
    const auto reference =
        wholeNumber(parser.value(referenceOption), 0, std::numeric_limits<int>::max());
    if (!reference)
        return usageError(console, command,
                          QStringLiteral("--reference must be a frame number from 0, not \"%1\".")
                              .arg(parser.value(referenceOption)));
    if (parser.isSet(referenceOption) && !request.options.align)
        return usageError(console, command, QStringLiteral("--reference needs --align."));
    request.options.reference = *reference;
    if (parser.isSet(columnsOption)) {
        request.options.columns = columnRange(parser.value(columnsOption));
        if (!request.options.columns)
            return usageError(console, command,
                              QStringLiteral("--columns must be FROM:TO, whole numbers with FROM "
                                             "<= TO, not \"%1\".")
                                  .arg(parser.value(columnsOption)));
    }
    for (const auto* option : {&outputOption, &plotOption, &darkOption})
        if (parser.isSet(*option) && parser.value(*option).isEmpty())
            return usageError(
                console, command,
                QStringLiteral("--%1 needs a file name.").arg(option->names().last()));
    return runRequest(request, console);
}
