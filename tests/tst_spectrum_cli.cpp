#include "TestMain.h"

#include "CliRunner.h"
#include "Hdf5Fixtures.h"
#include "SpectrumSeries.h"
#include "model/CalibrationFile.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>

// rowshift-cli spectrum on the synthetic series, written as HDF5 and TIFF,
// and on inputs it must refuse.

namespace {

struct CsvSpectrum {
    std::vector<double> column, counts, pixels;
    QString problem; // empty when the text had the expected form
};

CsvSpectrum parseCsv(const QByteArray& text) {
    CsvSpectrum csv;
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 2 || lines.first() != "column,counts,pixels" || !lines.last().isEmpty()) {
        csv.problem = QStringLiteral("no header or no final line end");
        return csv;
    }
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(',');
        bool ok[3] = {false, false, false};
        if (fields.size() != 3 || lines[i].contains('e') || lines[i].contains(' ')) {
            csv.problem =
                QStringLiteral("line %1: %2").arg(i + 1).arg(QString::fromLatin1(lines[i]));
            return csv;
        }
        csv.column.push_back(fields[0].toDouble(&ok[0]));
        csv.counts.push_back(fields[1].toDouble(&ok[1]));
        csv.pixels.push_back(fields[2].toDouble(&ok[2]));
        if (!ok[0] || !ok[1] || !ok[2])
            csv.problem = QStringLiteral("line %1 is not numbers").arg(i + 1);
    }
    return csv;
}

double total(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values)
        sum += value;
    return sum;
}

} // namespace

class SpectrumCliTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_folder;
    SpectrumSeries m_series = spectrumSeries();

    QString path(const char* name) const { return m_folder.filePath(QString::fromLatin1(name)); }
    QString calibration() const { return path("series.json"); }
    QString seriesH5() const { return path("series.h5") + QStringLiteral(":/entry/data"); }

private slots:
    void initTestCase() {
        QVERIFY(m_folder.isValid());
        QCOMPARE(writeCalibrationFile(calibration(), m_series.calibration), QString());
        QVERIFY(writeFramesHdf5(path("series.h5"), QStringLiteral("/entry/data"), m_series.frames));
    }

    // --align on the series: the drifts within 0.1 column RMS of the truth in
    // the JSON, and a plot of the spectrum and the drifts.
    void alignedSeriesReportsItsDrifts() {
        const CliRun run = runRowshiftCli(
            {QStringLiteral("spectrum"), QStringLiteral("--calibration"), calibration(),
             QStringLiteral("--shift"), QStringLiteral("linear"), QStringLiteral("--align"),
             QStringLiteral("--json"), QStringLiteral("--plot"), path("aligned.png"), seriesH5()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errText()));
        QCOMPARE(run.errText(), QString());
        const QJsonObject document = QJsonDocument::fromJson(run.out).object();
        const QJsonArray frames = document.value(QStringLiteral("frames")).toArray();
        QCOMPARE(frames.size(), qsizetype(m_series.frames.size()));
        double squares = 0;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const QJsonObject frame = frames[i].toObject();
            QCOMPARE(frame.value(QStringLiteral("index")).toInt(), int(i));
            QCOMPARE(frame.value(QStringLiteral("status")).toString(),
                     i == 0 ? QStringLiteral("reference") : QStringLiteral("aligned"));
            QVERIFY(frame.value(QStringLiteral("correlation")).toDouble() > 0.9);
            squares += std::pow(frame.value(QStringLiteral("drift")).toDouble() -
                                    m_series.drifts[std::size_t(i)],
                                2);
        }
        QVERIFY(std::sqrt(squares / double(frames.size())) < 0.1);
        const QJsonObject totals = document.value(QStringLiteral("totals")).toObject();
        QCOMPARE(totals.value(QStringLiteral("frames")).toInt(), 16);
        QCOMPARE(totals.value(QStringLiteral("bins")).toInt(), 128);
        QVERIFY(document.value(QStringLiteral("fwhm")).toDouble() > 2.5);
        const QImage plot(path("aligned.png"));
        QCOMPARE(plot.isNull(), false);
    }

    // The CSV: its header, one plain line per bin, and with --oversample 4
    // four times the bins holding the same counts.
    void csvKeepsItsCountsWhenOversampled() {
        auto csvOf = [&](const QString& oversample, const QStringList& more = {}) {
            const CliRun run = runRowshiftCli(
                QStringList{QStringLiteral("spectrum"), QStringLiteral("--calibration"),
                            calibration(), QStringLiteral("--shift"), QStringLiteral("linear"),
                            QStringLiteral("--oversample"), oversample} +
                more + QStringList{seriesH5()});
            if (run.exitCode != 0)
                qWarning("%s", qPrintable(run.errText()));
            return parseCsv(run.out);
        };
        const CsvSpectrum one = csvOf(QStringLiteral("1"));
        const CsvSpectrum four = csvOf(QStringLiteral("4"));
        QVERIFY2(one.problem.isEmpty(), qPrintable(one.problem));
        QVERIFY2(four.problem.isEmpty(), qPrintable(four.problem));
        QCOMPARE(one.counts.size(), std::size_t(128));
        QCOMPARE(four.counts.size(), std::size_t(512));
        QCOMPARE(one.column.front(), 0.0);
        QCOMPARE(four.column.front(), -0.375);
        QVERIFY(std::abs(total(four.counts) / total(one.counts) - 1) < 1e-9);
        QCOMPARE(one.pixels.front(), 16.0 * 64);

        const CsvSpectrum some =
            csvOf(QStringLiteral("2"), {QStringLiteral("--columns"), QStringLiteral("40:59")});
        QCOMPARE(some.counts.size(), std::size_t(40));
        QCOMPARE(some.column.front(), 39.75);
        QCOMPARE(some.column.back(), 59.25);
    }
};

ROWSHIFT_TEST_MAIN(SpectrumCliTest)
#include "tst_spectrum_cli.moc"
