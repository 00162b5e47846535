/*
 * Drives the window's file work through scripted dialogs: LOAD and SAVE of images (BMP, small
 * images, FITS), the text exports behind Command2 and Command5, cancelled dialogs, the one shared
 * file dialog's memory, and the reporting of failed reads and writes. Each test builds its own
 * Session, which holds a window, its scripted dialogs and a scratch folder. Every trigger or click
 * first loads the single answer the next file dialog will give, where an empty answer stands for a
 * cancel. The tests then read the canvas, the window state, the progress bar or the files written
 * to check the outcome.
 */
#include "TestFiles.h"
#include "TestMain.h"

#include "FitsFixtures.h"
#include "ScriptedDialogs.h"
#include "app/MainWindow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

using namespace rowshift;

namespace {

// Writes a solid-colour BMP of the given size into the scratch folder and returns its path; the
// result of save() is not checked, so a failed write shows up later as a failed LOAD.
QString writeImage(const QTemporaryDir& dir, const QString& name, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    image.save(path, "BMP");
    return path;
}

// The fixture: a window, its scripted dialogs, a scratch folder.
struct Session {
    // Declared before the window so it is built first and destroyed last, as the window holds it
    // for its whole life.
    ScriptedDialogs dialogs;
    MainWindow window{dialogs};
    QTemporaryDir dir;

    // Sets the dialog's answer before triggering, because the action opens the file dialog during
    // trigger() and reads the answer then.
    void trigger(const char* action, const QString& answer) {
        dialogs.fileAnswers = {answer};
        window.findChild<QAction*>(action)->trigger();
    }
    // The default empty answer makes the button's file dialog act as cancelled.
    void click(const char* button, const QString& answer = QString()) {
        dialogs.fileAnswers = {answer};
        window.findChild<QPushButton*>(button)->click();
    }
    // The tests compare the bar's final value after an operation: 511 after CORRECT and 510 after
    // Vertical Average.
    int progress() { return window.findChild<QProgressBar*>("ProgressBar2")->value(); }
};

} // namespace

class WindowFilesTest : public QObject {
    Q_OBJECT
private slots:
    // With no fitted table, CORRECT leaves the picture's pixels as loaded but clears the overlay
    // of control points and marks the canvas as not persistent.
    void correctBeforeAnyFitOnlyRemovesTheOverlay() {
        Session s;
        s.trigger("ImageLoad", writeImage(s.dir, "grey.bmp", {512, 512}, QColor(90, 90, 90)));
        const QImage loaded = s.window.canvas().image();
        QVERIFY(!s.window.canvas().overlayIsEmpty()); // the control points
        s.click("Command4");
        QCOMPARE(s.window.canvas().image(), loaded);
        QVERIFY(s.window.canvas().overlayIsEmpty());
        QVERIFY(!s.window.canvas().persistent());
        QCOMPARE(s.progress(), 511);
    }

    // A 256 by 256 black image is saved as a 512 by 512 canvas: pixel (255, 255) is still black,
    // while (256, 255) and (255, 256), one step past its right and bottom edges, are white.
    void smallImageFillsTheTopLeftQuarter() {
        Session s;
        s.trigger("ImageLoad", writeImage(s.dir, "small.bmp", {256, 256}, Qt::black));
        const QString saved = s.dir.filePath("saved.bmp");
        s.trigger("ImageSave", saved);
        const QImage image(saved);
        QCOMPARE(image.size(), QSize(512, 512));
        QCOMPARE(image.pixel(255, 255), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(256, 255), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(255, 256), qRgb(255, 255, 255));
    }

    // On an all-white image every column averages the same, so Profile[100] equals Profile[400];
    // that flat profile is drawn in red along logical y = 256, which is pixel row 255 in the saved
    // file.
    void savedImageHoldsTheProfileGraph() {
        Session s;
        s.trigger("ImageLoad", writeImage(s.dir, "white.bmp", {512, 512}, Qt::white));
        s.click("Command3"); // Vertical Average
        QCOMPARE(s.progress(), 510);
        const QString saved = s.dir.filePath("profile.bmp");
        s.trigger("ImageSave", saved);
        // A flat profile: the graph runs along y = 256, pixel row 255.
        QCOMPARE(QImage(saved).pixel(100, 255), qRgb(255, 0, 0));
        QCOMPARE(s.window.state().Profile[100], s.window.state().Profile[400]);
    }

    // Cancels LOAD, SAVE, Command2 and Command5 in turn: the existing file keeps its bytes, the
    // folder gains no file, FilePath stays empty and no warning appears.
    void cancelledDialogsChangeNothing() {
        Session s;
        const QString existing = writeImage(s.dir, "keep.bmp", {512, 512}, Qt::blue);
        const QByteArray before = contentsOf(existing);
        const QImage image = s.window.canvas().image();

        s.trigger("ImageLoad", QString());
        QCOMPARE(s.window.canvas().image(), image); // DrawPoints again, persistently: same picture
        QCOMPARE(s.window.canvas().scale().y1, 512.0);
        s.trigger("ImageSave", QString());
        s.click("Command2");
        s.click("Command5");
        QCOMPARE(contentsOf(existing), before);
        QCOMPARE(QDir(s.dir.path()).entryList(QDir::Files), QStringList{"keep.bmp"});
        QVERIFY(s.window.state().FilePath.isEmpty());
        QVERIFY(s.dialogs.warnings.isEmpty());
    }

    // One dialog serves every file operation: it proposes the name chosen
    // last and keeps the filter set last.
    void dialogRemembersNameAndFilter() {
        Session s;
        const QString image = writeImage(s.dir, "a.bmp", {8, 8}, Qt::white);
        const QString saved = s.dir.filePath("b.bmp");
        const QString table = s.dir.filePath("t.txt");
        const QString profile = s.dir.filePath("p.txt");

        s.trigger("ImageSave", s.dir.filePath("first.bmp")); // no filter before any LOAD
        s.trigger("ImageLoad", image);
        s.trigger("ImageSave", saved);
        s.click("Command2", table);
        s.click("Command5", profile);
        s.trigger("ImageSave", QString());

        const auto& r = s.dialogs.fileRequests;
        QCOMPARE(r.size(), 6);
        // The first SAVE comes before any LOAD, so it has no filter yet.
        QCOMPARE(r[0].filter, QString());
        // LOAD sets the bmp filter and proposes the name given to the SAVE just before it.
        QCOMPARE(r[1].filter, QStringLiteral("bmp|*.bmp|"));
        QVERIFY(!r[1].save);
        QCOMPARE(r[1].proposedName, s.dir.filePath("first.bmp"));
        QCOMPARE(r[2].filter, QStringLiteral("bmp|*.bmp|"));
        QCOMPARE(r[2].proposedName, image);
        // Command2 proposes the last name chosen, the saved image, and asks with an empty filter.
        QCOMPARE(r[3].filter, QString());
        QCOMPARE(r[3].proposedName, saved);
        QCOMPARE(r[4].proposedName, table);
        QCOMPARE(r[5].filter, QString()); // none after a text export
        QCOMPARE(r[5].proposedName, profile);

        // Save (the profile) leaves FilePath alone; PARAMETER STORE set it.
        QCOMPARE(s.window.state().FilePath, QString()); // the cancelled SAVE
        s.click("Command2", table);
        s.click("Command5", profile);
        QCOMPARE(s.window.state().FilePath, table);
    }

    // LOAD reads FITS through the frame reader: float32 values spread from
    // black at the lowest to white at the highest, row 0 at the top.
    void fitsImagesLoad() {
        Session s;
        FitsHdu hdu;
        // BITPIX -32 is the FITS code for 32-bit IEEE floats; the axes are 100 columns by 50 rows.
        hdu.bitpix = -32;
        hdu.axes = {100, 50};
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x)
                hdu.values.push_back(x < 50 ? -3.5 : 1e4 + y);
        const QString path = s.dir.filePath("frame.fits");
        QVERIFY(writeFitsFixture(path, {hdu}));
        s.trigger("ImageLoad", path);
        QVERIFY(s.dialogs.warnings.isEmpty());
        const QImage image = s.window.canvas().image();
        QCOMPARE(image.pixel(10, 10), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(99, 49), qRgb(255, 255, 255));
        QVERIFY(qGray(image.pixel(99, 0)) < qGray(image.pixel(99, 49)));
        // Column 100 lies past the frame's 100 columns, where the canvas stays white.
        QCOMPARE(image.pixel(100, 10), qRgb(255, 255, 255)); // the canvas beyond the frame
    }

    // Four unreadable inputs, all saved under a .bmp name: plain text, an empty file, a few BMP
    // header bytes, and a FITS header card padded to one 2880-byte block with filler.
    void unreadableImageLeavesTheCanvasAlone_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text named .bmp") << QByteArray("not an image\n");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("truncated BMP") << QByteArray("BM\x36\x00\x0c\x00", 6);
        QTest::newRow("damaged FITS")
            << QByteArray("SIMPLE  =                    T").leftJustified(2880, '\x7f');
    }
    // A good load comes first, so the test shows that a failed LOAD keeps that image and its scale
    // (y1 of 511) and shows exactly one warning.
    void unreadableImageLeavesTheCanvasAlone() {
        QFETCH(QByteArray, bytes);
        Session s;
        s.trigger("ImageLoad", writeImage(s.dir, "good.bmp", {512, 512}, Qt::darkGreen));
        const QImage image = s.window.canvas().image();
        const QString bad = s.dir.filePath("bad.bmp");
        writePlainly(bad, bytes);
        s.trigger("ImageLoad", bad);
        QCOMPARE(s.dialogs.warnings.size(), 1);
        QCOMPARE(s.window.canvas().image(), image);
        QCOMPARE(s.window.canvas().scale().y1, 511.0);
    }

    // Three targets that cannot be written: a path that is a folder, a file inside a folder that
    // does not exist, and the full-disk device.
    void failedWritesAreReported_data() {
        QTest::addColumn<QString>("target"); // relative to the scratch folder; "/dev/full" as is
        QTest::newRow("a folder's name") << "folder";
        QTest::newRow("missing parent folder") << "missing/out.bmp";
        QTest::newRow("full disk") << "/dev/full";
    }
    // SAVE, Command2 and Command5 each try to write the same target; warnings are cleared before
    // each, so each must add exactly one warning with text, and the target must be as it was
    // before afterwards.
    void failedWritesAreReported() {
        QFETCH(QString, target);
        Session s;
        QDir(s.dir.path()).mkdir("folder");
        // Absolute targets are used as they are, and the others go under the scratch folder.
        const QString path = target.startsWith('/') ? target : s.dir.filePath(target);
        for (const char* button : {"ImageSave", "Command2", "Command5"}) {
            s.dialogs.warnings.clear();
            if (QByteArray(button) == "ImageSave")
                s.trigger(button, path);
            else
                s.click(button, path);
            QCOMPARE(s.dialogs.warnings.size(), 1);
            QVERIFY(!s.dialogs.warnings[0].text.isEmpty());
        }
        QVERIFY(QFileInfo(s.dir.filePath("folder")).isDir());
        QVERIFY(!QFileInfo::exists(s.dir.filePath("missing")));
        // The failed write must not replace the device with a regular file.
        QVERIFY(!QFileInfo("/dev/full").isFile()); // still the device
    }
};

ROWSHIFT_TEST_MAIN(WindowFilesTest)
#include "tst_windowfiles.moc"
