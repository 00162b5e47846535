#include "pipeline/ApplyRequest.h"

#include "io/BatchWriter.h"
#include "io/ShiftTableReader.h"
#include "model/CalibrationFile.h"
#include "pipeline/CalibratedFile.h"
#include "pipeline/FramePlan.h"
#include "pipeline/TableCorrectedFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace rowshift {

namespace {

// The output folder made ready for writing; an empty string, or why it
// cannot be.
QString prepareOutputFolder(const QString& folder) {
    const QString shown = QDir::toNativeSeparators(folder);
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return QStringLiteral("the output folder \"%1\" is not a folder.").arg(shown);
    if (!info.exists() && !QDir().mkpath(folder))
        return QStringLiteral("could not create the output folder \"%1\".").arg(shown);
    // Better one message now than the same one for every image.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".rowshift-cli-XXXXXX")));
    if (!probe.open())
        return QStringLiteral("cannot write into the output folder \"%1\": %2.")
            .arg(shown, probe.errorString());
    return {};
}

// How one planned image is corrected and staged: plans[i] of the plans
// made once the output folder is ready.
struct Correction {
    StageImage stage;
    QString refusal; // the table or calibration could not be read
};

Correction correctionFor(const ApplyRequest& request, const std::vector<FramePlan>& plans) {
    if (request.calibrationFile.isEmpty()) {
        ShiftTableRead table = readShiftTableFile(request.tableFile);
        if (!table.ok())
            return {{}, table.error};
        return {[&plans, shifts = table.shifts, keepDepth = request.keepDepth,
                 names = request.names](std::size_t i, BatchWriter& writer) {
                    const EncodedFile file = tableCorrectedFile(plans[i], shifts, keepDepth, names);
                    return file.ok() ? writer.stage(plans[i].output, file.bytes) : file.error;
                },
                {}};
    }
    CalibrationRead read = readCalibrationFile(request.calibrationFile);
    if (!read.ok())
        return {{}, read.error};
    if (request.transpose)
        read.calibration.transposed = true;
    return {
        [&plans, apply = calibratedApply(read.calibration, request.calibrationFile, request.shift,
                                         request.names.fill)](std::size_t i, BatchWriter& writer) {
            return stageCalibratedFile(plans[i], apply, writer);
        },
        {}};
}

} // namespace

AppliedFiles applyFiles(const ApplyRequest& request, const BatchReport& report) {
    AppliedFiles applied;
    // Read before anything is written: a bad table or calibration writes nothing.
    std::vector<FramePlan> plans;
    const Correction correction = correctionFor(request, plans);
    if (!correction.refusal.isEmpty()) {
        applied.refusal = correction.refusal;
        return applied;
    }
    if (QString problem = prepareOutputFolder(request.outputFolder); !problem.isEmpty()) {
        applied.refusal = problem;
        return applied;
    }
    plans = planFrames(request.inputs, request.outputFolder);
    applied.count = plans.size();
    applied.failed = correctInBatches(plans.size(), request.jobs, correction.stage, report);
    return applied;
}

} // namespace rowshift
