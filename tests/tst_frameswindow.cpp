// The frames window driven as a user drives it: through its actions and
// shortcuts, with scripted dialogs, on synthetic frames of known truth and
// on real ones (skipped when shared/realdata is absent). What it finds and
// saves must be what rowshift-cli writes for the same frame and options.

#include "CliRunner.h"
#include "Hdf5Fixtures.h"
#include "RealData.h"
#include "ScriptedDialogs.h"
#include "SpectrumSeries.h"
#include "SyntheticCurvedFrames.h"
#include "TestMain.h"

#include "app/MainWindow.h"
#include "frame/FrameWriter.h"
#include "frameswindow/FrameView.h"
#include "frameswindow/FramesWindow.h"
#include "frameswindow/SidePanel.h"
#include "frameswindow/SpectrumPanel.h"
#include "imageops/FrameTranspose.h"
#include "model/CalibrationFile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace rowshift;

namespace {

// The calibration without what says when and by whom it was made.
QJsonObject comparable(const QString& file) {
    // Opens the file read-only; a file that cannot be opened gives an empty object, and so does
    // text that is not a JSON object, because the document's object() is empty for anything else.
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QJsonObject json = QJsonDocument::fromJson(in.readAll()).object();
    // toObject() hands back a copy, so the pruned origin must be inserted back below or the
    // removals would never reach json. A calibration with no origin gets an empty one, the same on
    // both sides of a comparison.
    QJsonObject origin = json.value(QStringLiteral("origin")).toObject();
    // These keys record when, by what and from which image the file was made; the window and
    // rowshift-cli differ in them for the same result, so they are dropped before comparing.
    for (const char* key : {"created", "program", "image"})
        origin.remove(QLatin1String(key));
    json.insert(QStringLiteral("origin"), origin);
    return json;
}

// A 200 × 160 frame whose line centre follows 90 + 15 ((y − 80) / 80)²: at y = 80 the centre is
// column 90, at y = 0 it is 90 + 15 · 1 = 105, a bow of 15 px across the frame.
Frame syntheticFrame() {
    SyntheticFrameRecipe recipe;
    recipe.width = 200;
    recipe.height = 160;
    recipe.centre = [](double y) { return 90 + 15 * std::pow((y - 80) / 80, 2); };
    return syntheticCurvedFrame(recipe);
}

// The modifier defaults to Control, so press(window, Qt::Key_O) is Ctrl+O; callers pass Control |
// Shift themselves for the Shift shortcuts.
void press(QWidget& window, int key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
    QTest::keyClick(&window, Qt::Key(key), modifiers);
}

} // namespace

// Every test builds its own FramesWindow over its own ScriptedDialogs, so no window state carries
// from one test to the next. Only m_dir is shared, and it holds every file the tests write.
class TestFramesWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Names are not unique per test: synthetic.tif, for one, is rewritten by each test that calls
    // writeSynthetic.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QString writeSynthetic() {
        const Frame frame = syntheticFrame();
        const QString file = path(QStringLiteral("synthetic.tif"));
        // writeTiffFrames reports success with an empty string, so a non-empty result makes this
        // return an empty path, which callers check for.
        if (!writeTiffFrames(file, std::span(&frame, 1)).isEmpty())
            return {};
        return file;
    }

    // The answer is queued before the key press because the open dialog takes its answer while the
    // shortcut runs. The wait then covers a load that goes on after the press returns.
    void openThroughCtrlO(FramesWindow& window, ScriptedDialogs& dialogs, const QString& file) {
        dialogs.fileAnswers << file;
        press(window, Qt::Key_O);
        QTRY_VERIFY(!window.isBusy());
    }

private slots:
    // Every file the tests write lives under m_dir, so nothing else is worth running if it could
    // not be made.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Open, Ctrl+F, Ctrl+T, Ctrl+Shift+S: the calibration saved is the one
    // rowshift-cli find writes for the same frame and options.
    void findStraightenAndSaveMatchTheCommandLine_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<int>("bin");
        // An empty frame name selects the synthetic frame written on the spot; the real frame is
        // binned by 16.
        QTest::newRow("synthetic") << QString() << 1;
        QTest::newRow("real CCD frame") << QStringLiteral("rixs_ccd_lsco_0040.tif") << 16;
    }
    void findStraightenAndSaveMatchTheCommandLine() {
        QFETCH(QString, frame);
        QFETCH(int, bin);
        QString file;
        if (frame.isEmpty()) {
            file = writeSynthetic();
        } else {
            REQUIRE_REAL_DATA(real, frame);
            file = real;
        }
        QVERIFY(!file.isEmpty());
        ScriptedDialogs dialogs;
        FramesWindow window(dialogs);
        window.show();
        // Shortcuts reach a window only while it is active, so every keyboard-driven test waits
        // for that first.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        openThroughCtrlO(window, dialogs, file);
        QCOMPARE(window.frameCount(), 1);
        QVERIFY(window.windowTitle().contains(QLatin1String("rowshift frames")));
        QVERIFY(window.windowTitle().contains(QFileInfo(file).fileName()));

        // The bin is set before Ctrl+F so the find uses the same value later passed to
        // rowshift-cli as --bin.
        window.sidePanel()->bin->setValue(bin);
        press(window, Qt::Key_F);
        // The find may run for a while on the real frame, hence the 60 s timeout in place of the
        // default.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isBusy(), 60000);
        // value(0) rather than front(), so building the failure text is valid when there is no
        // warning at all.
        QVERIFY2(dialogs.warnings.isEmpty(), qPrintable(dialogs.warnings.value(0).text));
        QVERIFY(window.calibration().has_value());
        const FindReport& report = window.lastFind()->report;
        // The straightened line's width must come out narrower than the recorded one's, or the
        // find did not help.
        QVERIFY(report.fwhm.whole < report.fwhm.before);
        QVERIFY(!window.frameView()->overlay().usedTrace.isEmpty());
        // The fitted curve holds one point per row of the recorded frame.
        QCOMPARE(window.frameView()->overlay().fittedCurve.size(),
                 qsizetype(window.recordedFrame().height()));

        press(window, Qt::Key_T);
        QVERIFY(window.ViewStraightened->isChecked());
        // Ctrl+T swaps the frame on view for a straightened copy; the recorded frame is left as it
        // was.
        QVERIFY(window.frameView()->frame() != window.recordedFrame());
        // Straightened, the fitted curve stands at one column (whole pixels).
        const QPolygonF curve = window.frameView()->overlay().fittedCurve;
        const QRectF bounds = curve.boundingRect();
        // Whole-pixel shifts can leave up to one column of spread, hence the bound of 1.0.
        QVERIFY2(bounds.width() <= 1.0, qPrintable(QString::number(bounds.width())));
        // Kept to prove that toggling back leaves the zoom where it was.
        const ViewTransform before = window.frameView()->transform();
        press(window, Qt::Key_T);
        QVERIFY(!window.ViewStraightened->isChecked());
        QCOMPARE(window.frameView()->frame(), window.recordedFrame());
        QCOMPARE(window.frameView()->transform().zoom, before.zoom); // same zoom either way

        // The data tag goes into each file name so the two data rows do not overwrite each other's
        // outputs.
        const QString saved = path(QStringLiteral("window-%1.json").arg(QTest::currentDataTag()));
        dialogs.fileAnswers << saved;
        press(window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(dialogs.warnings.isEmpty());
        const QString fromCli = path(QStringLiteral("cli-%1.json").arg(QTest::currentDataTag()));
        // Same frame and same bin as the window used; the output goes to a separate file for the
        // comparison below.
        const CliRun run = runRowshiftCli({QStringLiteral("find"), file, QStringLiteral("--bin"),
                                           QString::number(bin), QStringLiteral("-o"), fromCli});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // Compared only after comparable() has dropped the origin fields that are bound to differ.
        QCOMPARE(comparable(saved), comparable(fromCli));

        const QString figure = path(QStringLiteral("figure-%1.png").arg(QTest::currentDataTag()));
        dialogs.fileAnswers << figure;
        window.FileSaveFigure->trigger();
        QVERIFY(dialogs.warnings.isEmpty());
        // The saved figure is a picture of the whole central widget, at its size.
        QCOMPARE(QImage(figure).size(), window.centralWidget()->size());
    }

    // A line running left to right: with Transpose the window finds what
    // rowshift-cli find --transpose finds, and straightens by moving columns.
    void transposedFrameIsFoundAsTheCommandLineDoes() {
        const Frame upright = syntheticFrame();
        // The upright frame turned on its side, so its line runs left to right.
        const Frame turned = transposedFrame(upright);
        const QString file = path(QStringLiteral("transposed.tif"));
        QVERIFY(writeTiffFrames(file, std::span(&turned, 1)).isEmpty());
        ScriptedDialogs dialogs;
        FramesWindow window(dialogs);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        openThroughCtrlO(window, dialogs, file);

        window.sidePanel()->bin->setValue(1);
        // click() toggles the box; the next line confirms it ended up checked.
        window.sidePanel()->transpose->click();
        QVERIFY(window.sidePanel()->transpose->isChecked());
        press(window, Qt::Key_F);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isBusy(), 60000);
        QVERIFY2(dialogs.warnings.isEmpty(), qPrintable(dialogs.warnings.value(0).text));
        QVERIFY(window.calibration() && window.calibration()->transposed);

        press(window, Qt::Key_T);
        QVERIFY(window.ViewStraightened->isChecked());
        const Calibration& calibration = *window.calibration();
        // The expected view: the upright frame straightened row by row with the window's own
        // calibration, then turned. Matching it shows that, in the frame shown, columns are the
        // ones moved.
        const Frame straightUpright = shiftedFrame(
            upright, calibration.shiftsByPixelRow(upright.height()), {ShiftKind::Whole, 0});
        QCOMPARE(window.frameView()->frame(), transposedFrame(straightUpright));
        // Straightened, the fitted curve lies along one row of the frame shown.
        const QRectF bounds = window.frameView()->overlay().fittedCurve.boundingRect();
        // Turned, the straight line lies along one row, so the bound falls on the curve's height,
        // not its width.
        QVERIFY2(bounds.height() <= 1.0, qPrintable(QString::number(bounds.height())));

        const QString saved = path(QStringLiteral("transposed-window.json"));
        dialogs.fileAnswers << saved;
        press(window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(dialogs.warnings.isEmpty());
        const QString fromCli = path(QStringLiteral("transposed-cli.json"));
        // The same options as in the window, with --transpose in place of the checked box.
        const CliRun run = runRowshiftCli({QStringLiteral("find"), file, QStringLiteral("--bin"),
                                           QStringLiteral("1"), QStringLiteral("--transpose"),
                                           QStringLiteral("-o"), fromCli});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(comparable(saved), comparable(fromCli));
    }

    // A series of two files (three pages each) moved by known drifts: the
    // aligned spectrum measures them, PageDown / PageUp and the slider
    // step across the files, and Ctrl+E writes the command line's CSV,
    // with its energy column when a dispersion is typed in, aligned on the
    // columns typed in.
    void seriesIsAlignedAndExportedAsTheCommandLineDoes_data() {
        QTest::addColumn<QString>("dispersion");
        QTest::addColumn<QString>("alignColumns");
        // No dispersion and no align columns: the plain column axis over the whole row.
        QTest::newRow("columns") << QString() << QString();
        QTest::newRow("energy") << QStringLiteral("-0.25") << QString();
        QTest::newRow("aligned on the main line") << QString() << QStringLiteral("40:62");
    }
    void seriesIsAlignedAndExportedAsTheCommandLineDoes() {
        QFETCH(QString, dispersion);
        QFETCH(QString, alignColumns);
        // Six frames split three and three over two files, so frame stepping has a file boundary
        // to cross.
        const SpectrumSeries series = spectrumSeries(6);
        const QString first = path(QStringLiteral("series-a.tif"));
        const QString second = path(QStringLiteral("series-b.tif"));
        QVERIFY(writeTiffFrames(first, std::span(series.frames).first(3)).isEmpty());
        QVERIFY(writeTiffFrames(second, std::span(series.frames).last(3)).isEmpty());
        const QString calibration = path(QStringLiteral("series.json"));
        // Written out because Ctrl+L asks for a calibration file, answered with this one below.
        QVERIFY(writeCalibrationFile(calibration, series.calibration).isEmpty());

        ScriptedDialogs dialogs;
        FramesWindow window(dialogs);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // One answer carries both paths, one per line; the window then holds all six pages, as the
        // next check requires.
        openThroughCtrlO(window, dialogs, first + QLatin1Char('\n') + second);
        QCOMPARE(window.frameCount(), 6);
        if (!dispersion.isEmpty()) {
            QTest::keyClicks(window.spectrumPanel()->dispersion, dispersion);
            // Return commits what was typed; without it the field's text would not reach the
            // spectrum.
            QTest::keyClick(window.spectrumPanel()->dispersion, Qt::Key_Return);
        }
        if (!alignColumns.isEmpty()) {
            QTest::keyClicks(window.spectrumPanel()->alignColumns, alignColumns);
            QTest::keyClick(window.spectrumPanel()->alignColumns, Qt::Key_Return);
        }
        dialogs.fileAnswers << calibration;
        press(window, Qt::Key_L);
        // The spectrum of the series is ready only once it has a value, up to 60 s.
        QTRY_VERIFY_WITH_TIMEOUT(window.seriesSpectrum().has_value(), 60000);
        QVERIFY(dialogs.warnings.isEmpty());
        const Spectrum& spectrum = *window.seriesSpectrum();
        QCOMPARE(spectrum.frames.size(), std::size_t(6));
        // Each page's measured drift must lie within 0.2 px of the drift the series was built
        // with.
        for (std::size_t i = 0; i < 6; ++i)
            QVERIFY2(std::abs(spectrum.frames[i].drift - series.drifts[i]) < 0.2,
                     qPrintable(QStringLiteral("frame %1: %2 against %3")
                                    .arg(i)
                                    .arg(spectrum.frames[i].drift)
                                    .arg(series.drifts[i])));
        // The drift plot holds one point per frame.
        QCOMPARE(window.spectrumPanel()->drift->curves().front().y.size(), std::size_t(6));
        // Both panels plot against energy when there is a dispersion.
        const bool energy = !dispersion.isEmpty();
        // An energy axis exists only when a dispersion was typed in.
        QCOMPARE(spectrum.energy.empty(), !energy);
        QCOMPARE(window.spectrumPanel()->series->curves().front().x,
                 energy ? spectrum.energy : spectrum.column);
        const std::vector<double>& frameX = window.spectrumPanel()->frameSums->curves().front().x;
        QCOMPARE(frameX.size(), std::size_t(window.recordedFrame().width()));
        // Neighbouring points of the frame sums are one dispersion apart (−0.25) with energy, one
        // column apart without.
        QCOMPARE(frameX[1] - frameX[0], energy ? dispersion.toDouble() : 1.0);

        // Three PageDown steps go from page 0 to page 3, the first page of the second file; the
        // title then counts within that file, from 1.
        for (int step = 0; step < 3; ++step)
            QTest::keyClick(&window, Qt::Key_PageDown);
        QCOMPARE(window.frameIndex(), 3);
        QCOMPARE(window.recordedFrame(), series.frames[3]);
        QVERIFY(window.windowTitle().contains(QLatin1String("series-b.tif, frame 1 of 3")));
        QTest::keyClick(&window, Qt::Key_PageUp);
        QCOMPARE(window.recordedFrame(), series.frames[2]);
        // The slider is found by its object name; setting it moves straight to page 5, the last.
        window.findChild<QSlider*>(QStringLiteral("frameSlider"))->setValue(5);
        QCOMPARE(window.recordedFrame(), series.frames[5]);
        // The last page is index 5, and PageDown does not go beyond it.
        QTest::keyClick(&window, Qt::Key_PageDown); // past the end: stays
        QCOMPARE(window.frameIndex(), 5);

        const QString exported = path(QStringLiteral("window.csv"));
        dialogs.fileAnswers << exported;
        press(window, Qt::Key_E);
        QVERIFY(dialogs.warnings.isEmpty());
        const QString fromCli = path(QStringLiteral("cli.csv"));
        // The CLI gets the same calibration and files in the same order, with --dispersion and
        // --align-columns added only as the data row asks.
        QStringList arguments{QStringLiteral("spectrum"),
                              QStringLiteral("--calibration"),
                              calibration,
                              QStringLiteral("--align"),
                              QStringLiteral("-o"),
                              fromCli,
                              first,
                              second};
        if (energy)
            arguments << QStringLiteral("--dispersion") << dispersion;
        if (!alignColumns.isEmpty())
            arguments << QStringLiteral("--align-columns") << alignColumns;
        const CliRun run = runRowshiftCli(arguments);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QFile a(exported), b(fromCli);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        const QByteArray csv = a.readAll();
        // The energy column appears in the header only with a dispersion; the whole CSV must then
        // match the CLI's byte for byte.
        QCOMPARE(csv.startsWith("column,counts,pixels,error,energy\n"), energy);
        QCOMPARE(csv, b.readAll());
    }

    // Cancel stops the spectrum of a series: no spectrum, no progress bar,
    // and the window goes on stepping through the frames.
    void cancelStopsTheSeriesSpectrum() {
        // Sixty frames keep the spectrum of the series running long enough for the click to land
        // while it still works.
        const SpectrumSeries series = spectrumSeries(60);
        const QString file = path(QStringLiteral("long.tif"));
        QVERIFY(writeTiffFrames(file, series.frames).isEmpty());
        ScriptedDialogs dialogs;
        FramesWindow window(dialogs);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // openInputs returns with the window still busy, so the cancel button can be found and
        // clicked straight away.
        QVERIFY(window.openInputs({file}));
        auto* cancel = window.findChild<QPushButton*>(QStringLiteral("cancel"));
        QVERIFY(window.isBusy() && cancel->isVisible());
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Cancel takes effect at once: no wait sits between the click and these checks.
        QVERIFY(!window.isBusy());
        QVERIFY(!cancel->isVisible());
        // 200 ms for a result computed before the cancel to arrive; it must be thrown away, not
        // shown.
        QTest::qWait(200); // time for a late result, which must not appear
        QVERIFY(!window.seriesSpectrum().has_value());
        // The frames stay usable after the cancel: PageDown still moves to page 1.
        QTest::keyClick(&window, Qt::Key_PageDown);
        QCOMPARE(window.recordedFrame(), series.frames[1]);
        QVERIFY(dialogs.warnings.isEmpty());
    }

    // A CCD frame whose counts sit at 160-300 is shown over the whole grey
    // scale, not as the black of its top byte.
    void lowCountFrameShowsVisibleGreyLevels() {
        // 160 + (i · 31) mod 141 spans 160 to 300, and since 31 and 141 share no factor, every
        // value in that span occurs among the 60 000 samples. The top byte of 300 is 1, nearly
        // black if shown as is.
        Frame frame(300, 200, SampleType::UInt16);
        auto samples = frame.samples<std::uint16_t>();
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = std::uint16_t(160 + (i * 31) % 141);
        const QString file = path(QStringLiteral("low.tif"));
        QVERIFY(writeTiffFrames(file, std::span(&frame, 1)).isEmpty());
        ScriptedDialogs dialogs;
        FramesWindow window(dialogs);
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.openInputs({file}));
        // grab() paints the view, so displayed() has an image to return.
        window.frameView()->grab(); // paints
        const QImage shown = window.frameView()->displayed();
        QVERIFY(!shown.isNull());
        int darkest = 255, brightest = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                darkest = std::min(darkest, qGray(shown.pixel(x, y)));
                brightest = std::max(brightest, qGray(shown.pixel(x, y)));
            }
        // Near black and near white must both appear, so the grey scale is stretched over the
        // counts actually present.
        QVERIFY2(darkest < 20 && brightest > 235,
                 qPrintable(QStringLiteral("%1..%2").arg(darkest).arg(brightest)));
    }

    // A bad input: one message naming it, and the window keeps its frame,
    // title and calibration.
    void badInputGivesOneMessageAndChangesNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // The length is given outright so the bytes after the embedded NUL are written as well.
        QTest::newRow("not a TIFF") << "broken.tif" << QByteArray("II*\0garbage", 11);
        // An empty byte array writes no file, so this path does not exist.
        QTest::newRow("missing") << "missing.tif" << QByteArray();
        QTest::newRow("HDF5 name, not HDF5") << "fake.h5" << QByteArray("not hdf5");
    }
    void badInputGivesOneMessageAndChangesNothing() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString bad = path(name);
        // Only rows with bytes get a file; the missing case stays absent.
        if (!bytes.isEmpty()) {
            QFile out(bad);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        // A good frame is opened first, so there is a frame, title and calibration for the bad
        // open to leave alone.
        const QString good = writeSynthetic();
        ScriptedDialogs dialogs;
        FramesWindow window(dialogs);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        openThroughCtrlO(window, dialogs, good);
        const QString title = window.windowTitle();
        const Frame before = window.recordedFrame();
        openThroughCtrlO(window, dialogs, bad);
        // Exactly one warning, and it names the file.
        QCOMPARE(dialogs.warnings.size(), 1);
        QVERIFY2(dialogs.warnings.front().text.contains(name),
                 qPrintable(dialogs.warnings.front().text));
        QCOMPARE(window.windowTitle(), title);
        QCOMPARE(window.recordedFrame(), before);
        // The bad input is never written: it stays absent, or keeps the size it was written with.
        QVERIFY(!QFileInfo::exists(bad) || QFileInfo(bad).size() == bytes.size());
    }

    // An HDF5 file named without a dataset offers its 2-D and 3-D datasets.
    void hdf5FileOffersItsFrameDatasets() {
        const SpectrumSeries series = spectrumSeries(3, 64, 32);
        const QString file = path(QStringLiteral("frames.h5"));
        std::vector<std::uint16_t> stack;
        // The pages go one after another, matching the 3 × 32 × 64 dims of /entry/data below.
        for (const Frame& frame : series.frames)
            for (std::uint16_t v : frame.samples<std::uint16_t>())
                stack.push_back(v);
        const std::vector<float> line(10, 1.0f);
        Hdf5DatasetLayout data;
        data.path = QStringLiteral("/entry/data");
        data.dims = {3, 32, 64};
        data.data = stack.data();
        // A copy of the data layout, reshaped to a single 32 × 64 page, so it reads the first
        // frame's samples as a 2-D dataset.
        Hdf5DatasetLayout dark = data;
        dark.path = QStringLiteral("/entry/dark");
        dark.dims = {32, 64};
        Hdf5DatasetLayout meta;
        // A 1-D float dataset, which the choice below leaves out.
        meta.path = QStringLiteral("/entry/energy");
        meta.dims = {10};
        meta.fileType = H5T_IEEE_F32LE;
        meta.memoryType = H5T_NATIVE_FLOAT;
        meta.data = line.data();
        QVERIFY(writeHdf5File(file, {data, dark, meta}));

        ScriptedDialogs dialogs;
        FramesWindow window(dialogs);
        // The choice is answered before openInputs, which asks while it runs.
        dialogs.choiceAnswers << QStringLiteral("/entry/data");
        QVERIFY(window.openInputs({file}));
        QCOMPARE(dialogs.choiceRequests.size(), 1);
        // One question, offering only the 2-D and 3-D datasets, /entry/dark ahead of /entry/data;
        // /entry/energy is not offered.
        QCOMPARE(dialogs.choiceRequests.front(),
                 (QStringList{QStringLiteral("/entry/dark"), QStringLiteral("/entry/data")}));
        QCOMPARE(window.frameCount(), 3);
        QCOMPARE(window.recordedFrame(), series.frames[0]);
        // Cancelling the choice opens nothing and says nothing.
        QVERIFY(!window.openInputs({file}));
        QVERIFY(dialogs.warnings.isEmpty());
        QCOMPARE(window.frameCount(), 3);
        QTRY_VERIFY(!window.isBusy());
    }

    // Zoom by shortcut, a Shift+drag that chooses the find's columns and
    // rows, and the value under the pointer.
    void zoomRectangleAndPointer() {
        ScriptedDialogs dialogs;
        FramesWindow window(dialogs);
        window.resize(1000, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        openThroughCtrlO(window, dialogs, writeSynthetic());
        FrameView* view = window.frameView();
        // Ctrl+0 fits the frame; the zoom after it is kept to check that Ctrl+0 goes back to it
        // exactly.
        press(window, Qt::Key_0);
        const double fitted = view->transform().zoom;
        press(window, Qt::Key_Plus);
        QVERIFY(view->transform().zoom > fitted);
        press(window, Qt::Key_0);
        QCOMPARE(view->transform().zoom, fitted);

        const ViewTransform t = view->transform();
        // The screen points of the centres of pixel (10, 20) and pixel (50, 60), as the view's
        // transform maps them.
        const QPointF from = t.toScreen(QPointF(10.5, 20.5)), to = t.toScreen(QPointF(50.5, 60.5));
        // Each event carries Shift, which makes a drag choose the find's columns and rows;
        // sendEvent delivers it before returning.
        auto send = [view](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, view->mapToGlobal(at), Qt::LeftButton, buttons,
                              Qt::ShiftModifier);
            QApplication::sendEvent(view, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        // After a release no button is still held, hence Qt::NoButton.
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
        // Columns as pixels; rows as heights from the bottom (160 rows).
        QCOMPARE(window.sidePanel()->columns->text(), QStringLiteral("10:50"));
        // Rows are counted as heights from the bottom of 160 rows: row 60 is 159 − 60 = 99 and row
        // 20 is 159 − 20 = 139, giving 99:139.
        QCOMPARE(window.sidePanel()->rows->text(), QStringLiteral("99:139"));
        // The selection counts both end pixels: 50 − 10 + 1 = 41 columns and 60 − 20 + 1 = 41
        // rows.
        QCOMPARE(window.frameView()->overlay().selection, QRectF(10, 20, 41, 41));
        const QString status = window.findChild<QLabel*>(QStringLiteral("pointer"))->text();
        // The pointer label shows the pixel of the last mouse position, where the drag ended.
        QVERIFY2(status.contains(QLatin1String("column 50, row 60")), qPrintable(status));
    }

    // The first window's Tools menu opens this one beside it.
    void firstWindowOpensTheFramesWindow() {
        ScriptedDialogs dialogs;
        MainWindow main(dialogs);
        // The action is found by its object name, so the check holds whatever menu it sits in.
        auto* action = main.findChild<QAction*>(QStringLiteral("ToolsOpenFrames"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("Open detector frames\u2026"));
        action->trigger();
        FramesWindow* frames = nullptr;
        // The window opened by the action is found among the top-level widgets; the last
        // FramesWindow found is kept.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* candidate = qobject_cast<FramesWindow*>(widget))
                frames = candidate;
        QVERIFY(frames && frames->isVisible());
        // WA_DeleteOnClose makes close() below free the window as well as hide it.
        QVERIFY(frames->testAttribute(Qt::WA_DeleteOnClose));
        frames->close();
    }
};

ROWSHIFT_TEST_MAIN(TestFramesWindow)
#include "tst_frameswindow.moc"
