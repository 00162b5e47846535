// Fault injection through the window and rowshift-cli: files that cannot be
// loaded and destinations that cannot be written, each ending in one clear
// message (the window) or an error line and exit status 1 (the tool), with
// the canvas as it was and every existing file keeping its old bytes. (The
// plainer cases, such as text named .bmp, an empty file, a folder's name or
// a missing folder as the window's destination, are in tst_windowfiles; the
// tool's own in tst_cli.)

#include "TestMain.h"

#include "BmpFixtures.h"
#include "CliRunner.h"
#include "FileSizeLimit.h"
#include "OrdinaryUser.h"
#include "ScriptedDialogs.h"
#include "TestFiles.h"

#include "app/MainWindow.h"
#include "io/TextExports.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include <unistd.h>

using namespace rowshift;

namespace {

// Returns bare names rather than paths, hidden ones included and . and .. left out, so a leftover
// temporary file shows up as an extra name when a folder is compared after a failed write.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Scripted dialogs that can do something to the disk between the user's
// choice and the window's use of it.
class MeddlingDialogs : public ScriptedDialogs {
public:
    // Called with the name the scripted dialog is about to hand back, after the choice is made but
    // before the window acts on it; left empty, the dialogs behave as plain ScriptedDialogs.
    std::function<void(const QString&)> afterChoice;

    // Both the open and the save dialogs go through meddle, so one hook covers loads and saves
    // alike.
    QString openFileName(const QString& proposedName, const QString& filter) override {
        return meddle(ScriptedDialogs::openFileName(proposedName, filter));
    }
    QString saveFileName(const QString& proposedName, const QString& filter) override {
        return meddle(ScriptedDialogs::saveFileName(proposedName, filter));
    }

private:
    // Runs the hook, if one is set, and then returns the chosen name unchanged; the window still
    // gets the name even when the hook has removed the file it points to.
    QString meddle(const QString& chosen) {
        if (afterChoice)
            afterChoice(chosen);
        return chosen;
    }
};

// The fixture: a window with meddling dialogs, a scratch folder holding a
// loaded picture, and a helper to run one file operation.
struct Session {
    // Declared before window, so it is built first and destroyed last; the window is given it when
    // it is built.
    MeddlingDialogs dialogs;
    MainWindow window{dialogs};
    // Each Session gets its own scratch folder, so the files one data row leaves behind never
    // reach another row.
    QTemporaryDir dir;

    // Loads a real 512 x 512 picture through the menu, so every fault starts from a canvas that
    // holds something; the load-fault test later checks that this state survives, for example a
    // scale y1 of 511.0 for the 512 rows.
    Session() {
        QImage picture(512, 512, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QString name = dir.filePath(QStringLiteral("picture.bmp"));
        picture.save(name, "BMP");
        run("ImageLoad", name);
        // Cleared so that a test counts only the warnings raised by its own operation.
        dialogs.warnings.clear();
    }

    // "ImageLoad", "ImageSave", "ToolsSavePoints" ... (menu items) or
    // "Command2", "Command5" (buttons).
    void run(const QString& operation, const QString& answer) {
        // One answer, so the next file dialog the operation opens returns exactly this name.
        dialogs.fileAnswers = {answer};
        // Looked up by object name: a matching action is triggered, and any other name is taken to
        // be a button and clicked.
        const QByteArray name = operation.toLatin1();
        if (auto* action = window.findChild<QAction*>(name.constData()))
            action->trigger();
        else
            window.findChild<QPushButton*>(name.constData())->click();
    }
};

// Ways a load can fail after the name is chosen; each maps to one expected phrase in the window's
// warning.
enum class LoadFault { Folder, HugeHeader, CutShort, RemovedAfterChoice, NoReadPermission };
// DevFull and FolderName appear only in the tool's write test; the window's write test uses the
// other three.
enum class WriteFault { DiskFullPartWay, ReadOnlyFolder, ReadOnlyFile, DevFull, FolderName };

// The tool's inputs, each bad in turn, and what is asked of it.
enum class BadFile { Folder, Bytes, Unreadable }; // Unreadable: bytes, but no read permission
// Which of the tool's inputs is replaced by the bad file; the rest of the command line stays good.
enum class ToolInput { ImageToApply, ImageToProfile, PointsToFit, TableToApply };
// Which of the tool's outputs is aimed at the faulty destination.
enum class ToolOutput { FittedTable, Profile, CorrectedImages };

// Ten comma-separated pairs, one per line, that serve as the good points input for the tool's fit
// command.
const QByteArray TenPoints = "256,10\n256,500\n300,32\n300,96\n300,160\n300,224\n"
                             "300,288\n300,352\n300,416\n300,480\n";

// Everything below folder, and folder itself: what nobody is handed.
QStringList everythingIn(const QString& folder) {
    // The folder itself comes first, then every entry beneath it at any depth, hidden ones
    // included; runAsOrdinaryUser hands the whole list to OrdinaryUser.
    QStringList names{folder};
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << it.next();
    return names;
}

// Whether this process, as it now is, may run the tool with the
// sanitizers' files it is told to read.
bool mayRunTheTool() {
    // False when the tool's binary is not executable here, which makes runAsOrdinaryUser return a
    // null result and the test skip.
    if (access(ROWSHIFT_CLI_PATH, X_OK) != 0)
        return false;
    // When LSAN_OPTIONS names a suppressions file, the tool can only run if that file is readable;
    // for example "suppressions=/s/lsan.supp:verbosity=1" gives "/s/lsan.supp", the text after the
    // 13 characters of "suppressions=" up to the first colon.
    const QByteArray options = qgetenv("LSAN_OPTIONS");
    const qsizetype at = options.indexOf("suppressions=");
    // With no suppressions file named, nothing else has to be readable.
    if (at < 0)
        return true;
    const QByteArray file = options.mid(at + 13).split(':').constFirst();
    return access(file.constData(), R_OK) == 0;
}

// A scratch folder for the tool: good inputs in in/, an output folder out/.
struct ToolScratch {
    // Removed together with everything in it when the scratch object goes out of scope.
    QTemporaryDir dir;

    // Builds the good inputs each tool test swaps one bad file in among: a 512 x 512 picture, the
    // ten points and a table of 512 zero entries, plus an empty out/ folder.
    ToolScratch() {
        QDir(dir.path()).mkpath(QStringLiteral("in"));
        QDir(dir.path()).mkpath(QStringLiteral("out"));
        QImage picture(512, 512, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        picture.save(path("in/a.bmp"), "BMP");
        write(path("in/a.points"), TenPoints);
        write(path("in/a.table"), shiftTableText(std::array<std::int16_t, 512>{}));
    }
    // Joins a relative name such as "in/a.bmp" onto the scratch folder.
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    // A failed or short write is only logged, not turned into a test failure, so a row whose bytes
    // did not land fails later on its own checks.
    static void write(const QString& name, const QByteArray& bytes) {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qWarning() << "could not write" << name;
    }
};

// Runs the tool as nobody when this is root; a null result when it cannot.
std::optional<CliRun> runAsOrdinaryUser(const ToolScratch& s, const QStringList& arguments,
                                        const std::function<void()>& beforeRun = {}) {
    // The user stays bound for the whole function and is released only after the tool has exited;
    // when it cannot be bound, or the tool cannot run, the result is null and the caller skips.
    OrdinaryUser user(everythingIn(s.dir.path()));
    if (!user.bound() || !mayRunTheTool())
        return std::nullopt;
    // The hook runs only once the user is bound and the tool is known to be runnable, just before
    // the tool starts, so the permission changes it makes are in place for that run.
    if (beforeRun)
        beforeRun();
    return runRowshiftCli(arguments);
}

} // namespace

// These declarations let the enums serve as QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(LoadFault)
Q_DECLARE_METATYPE(WriteFault)
Q_DECLARE_METATYPE(BadFile)
Q_DECLARE_METATYPE(ToolInput)
Q_DECLARE_METATYPE(ToolOutput)

class FaultsTest : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a fault with a phrase the single warning must contain.
    void loadFaultsLeaveTheCanvasAlone_data() {
        QTest::addColumn<LoadFault>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("a folder") << LoadFault::Folder << "is a folder";
        QTest::newRow("header claims 100000 x 100000")
            << LoadFault::HugeHeader << "100000 x 100000 pixels";
        QTest::newRow("pixels cut short") << LoadFault::CutShort << "is cut short";
        QTest::newRow("removed between dialog and read")
            << LoadFault::RemovedAfterChoice << "does not exist";
        QTest::newRow("no read permission") << LoadFault::NoReadPermission << "cannot be read";
    }
    // The bad input is named input.bmp next to the picture the Session already loaded, so a failed
    // load must leave that picture in place.
    void loadFaultsLeaveTheCanvasAlone() {
        QFETCH(LoadFault, fault);
        QFETCH(QString, message);
        Session s;
        const QString name = s.dir.filePath(QStringLiteral("input.bmp"));
        switch (fault) {
        case LoadFault::Folder:
            // A folder that carries the file's name.
            QVERIFY(QDir(s.dir.path()).mkdir(QStringLiteral("input.bmp")));
            break;
        case LoadFault::HugeHeader:
            // Only a header, whose claimed size is so large that the warning is expected to name
            // the size rather than any missing pixels.
            writePlainly(name, bmpHeaderClaiming(100000, 100000));
            break;
        case LoadFault::CutShort:
            // The same header-only bytes at 300 x 300, so the pixels the header promises are
            // missing.
            writePlainly(name, bmpHeaderClaiming(300, 300));
            break;
        case LoadFault::RemovedAfterChoice:
            QVERIFY(QFile::copy(s.dir.filePath(QStringLiteral("picture.bmp")), name));
            // A good copy that the hook deletes as soon as the dialog has chosen it, so the
            // window's read finds nothing.
            s.dialogs.afterChoice = [](const QString& chosen) { QFile::remove(chosen); };
            break;
        case LoadFault::NoReadPermission:
            QVERIFY(QFile::copy(s.dir.filePath(QStringLiteral("picture.bmp")), name));
            // The owner may write but not read; the read then runs as nobody because root would
            // pass this check anyway.
            QVERIFY(QFile::setPermissions(name, QFileDevice::WriteOwner));
            break;
        }
        // Snapshot taken before the load, for comparison once the failure has happened.
        const QImage image = s.window.canvas().image();
        {
            // Bound only around the load, so the setup above and the checks below run as the
            // test's own user.
            OrdinaryUser user({s.dir.path(), name});
            if (!user.bound())
                QSKIP("root, and cannot act as nobody");
            s.run(QStringLiteral("ImageLoad"), name);
        }
        // Exactly one warning: a failing load must neither stay silent nor report twice.
        QCOMPARE(s.dialogs.warnings.size(), 1);
        const QString text = s.dialogs.warnings[0].text;
        QVERIFY2(text.contains(message), qPrintable(text));
        // The path is expected in native form, as the user would see it.
        QVERIFY2(text.contains(QDir::toNativeSeparators(name)), qPrintable(text));
        // The attempted name is still recorded as the file path even though the load failed.
        QCOMPARE(s.window.state().FilePath, name);
        QCOMPARE(s.window.canvas().image(), image);
        // The scale is still the one from the 512-row picture the Session loaded, not one from the
        // failed file.
        QCOMPARE(s.window.canvas().scale().y1, 511.0);
        QVERIFY(!s.window.canvas().persistent());
        QVERIFY(!s.window.canvas().overlayIsEmpty()); // the points drawn again
    }

    // Every operation that writes a file, against every way the write can
    // fail once it has started or been let through the first checks.
    void writeFaultsKeepTheOldBytes_data() {
        // Each row names the operation to run, the fault, and the system reason its warning must
        // quote.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<WriteFault>("fault");
        QTest::addColumn<QString>("reason");
        struct Fault {
            const char* description;
            WriteFault fault;
            const char* reason;
        };
        // Every window operation is tried against these three faults.
        const Fault faults[]{
            {"disk full part-way", WriteFault::DiskFullPartWay, "File too large"},
            {"read-only folder", WriteFault::ReadOnlyFolder, "Permission denied"},
            {"read-only file", WriteFault::ReadOnlyFile, "is not writable"},
        };
        // Pairs of row caption and object name: three buttons or menu items for the image and
        // parameter saves, and two Tools saves that need a fit first.
        const QList<QPair<const char*, const char*>> operations{
            {"SAVE", "ImageSave"},
            {"PARAMETER STORE", "Command2"},
            {"Save", "Command5"},
            {"Save points", "ToolsSavePoints"},
            {"Save calibration", "ToolsSaveCalibration"}};
        // 5 operations x 3 faults give 15 rows, each titled "caption, fault", for example "Save
        // points, read-only file".
        for (const auto& [caption, operation] : operations) {
            for (const Fault& f : faults)
                QTest::addRow("%s, %s", caption, f.description)
                    << QString::fromLatin1(operation) << f.fault << QString::fromLatin1(f.reason);
        }
    }
    // Each row writes to out/result, which already holds old bytes that must come through the
    // failure unchanged.
    void writeFaultsKeepTheOldBytes() {
        QFETCH(QString, operation);
        QFETCH(WriteFault, fault);
        QFETCH(QString, reason);
        Session s;
        const QString folder = s.dir.filePath(QStringLiteral("out"));
        QVERIFY(QDir(s.dir.path()).mkdir(QStringLiteral("out")));
        const QString name = QDir(folder).filePath(QStringLiteral("result"));
        // 30 bytes, under both of the size limits used below, so the old file itself never trips
        // the limit.
        const QByteArray oldBytes("old bytes, which must survive\n");
        writePlainly(name, oldBytes);
        // Recorded so the test can check which operations change the window's remembered name.
        const QString oldFilePath = s.window.state().FilePath;
        // The Tools saves need a fit to exist, so Command1 is clicked to produce one first.
        const bool tools = operation.startsWith(QLatin1String("Tools"));
        if (tools)
            s.window.findChild<QPushButton*>(QStringLiteral("Command1"))->click(); // a fit to save
        {
            // The scratch folder, out/ and the old file are all handed over, so the permission
            // changes below bind nobody and are not ignored as they would be for root.
            OrdinaryUser user({s.dir.path(), folder, name});
            if (!user.bound())
                QSKIP("root, and cannot act as nobody");
            // Read and search only, so no new or temporary file can be created in the folder.
            if (fault == WriteFault::ReadOnlyFolder)
                QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            // The old file can still be read, but it cannot be opened for writing.
            if (fault == WriteFault::ReadOnlyFile)
                QFile::setPermissions(name, QFileDevice::ReadOwner);
            // Every export is larger than this; the old file is smaller.
            // (A points file is a few hundred bytes.)
            FileSizeLimit limit(fault == WriteFault::DiskFullPartWay ? (tools ? 64 : 1024)
                                                                     : RLIM_INFINITY);
            // The limit is checked before running, so a disk-full row cannot pass without the
            // limit in force.
            QVERIFY(limit.active());
            s.run(operation, name);
            // Full permissions come back while still bound, so the checks below and the removal of
            // the scratch folder can read and delete everything.
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
            QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        // One warning naming both the destination and the system reason.
        QCOMPARE(s.dialogs.warnings.size(), 1);
        const QString text = s.dialogs.warnings[0].text;
        QVERIFY2(text.contains(QDir::toNativeSeparators(name)), qPrintable(text));
        QVERIFY2(text.contains(reason), qPrintable(text));
        QCOMPARE(contentsOf(name), oldBytes);
        // Only result remains in out/: a write that failed part-way has left no temporary or
        // half-written file beside it.
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("result")}); // no litter
        // SAVE and PARAMETER STORE keep the name the dialog gave; Save and
        // the Tools saves do not.
        QCOMPARE(s.window.state().FilePath, operation == "Command5" || tools ? oldFilePath : name);
    }

    // Every input of the tool that cannot be read ends in an error line
    // naming it, status 1, and nothing written.
    void toolReadFaultsEndInAnErrorLine_data() {
        // Each row gives the bad input, how it is bad, the bytes written for it, and the phrase
        // the error line must contain.
        QTest::addColumn<ToolInput>("input");
        QTest::addColumn<BadFile>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // Also used as the contents of the unreadable image, so the expected "cannot be read"
        // means permission is reported before any parsing would find the pixels cut short.
        const QByteArray cutShort = bmpHeaderClaiming(300, 300);
        // Six rows for each image input, twelve in all.
        for (const auto& [name, input] : {std::pair{"apply", ToolInput::ImageToApply},
                                          std::pair{"profile", ToolInput::ImageToProfile}}) {
            QTest::addRow("%s: a folder", name)
                << input << BadFile::Folder << QByteArray() << "is a folder";
            QTest::addRow("%s: an empty file", name)
                << input << BadFile::Bytes << QByteArray("") << "is empty";
            QTest::addRow("%s: pixels cut short", name)
                << input << BadFile::Bytes << cutShort << "is cut short";
            QTest::addRow("%s: header claims 100000 x 100000", name)
                << input << BadFile::Bytes << bmpHeaderClaiming(100000, 100000)
                << "100000 x 100000 pixels";
            QTest::addRow("%s: text named .bmp", name)
                << input << BadFile::Bytes << QByteArray("not an image\n") << "not an image";
            QTest::addRow("%s: no read permission", name)
                << input << BadFile::Unreadable << cutShort << "cannot be read";
        }
        // Three rows each for the points and table inputs, whose errors come in terms of lines
        // rather than pixels.
        for (const auto& [name, input] : {std::pair{"fit: points", ToolInput::PointsToFit},
                                          std::pair{"apply: table", ToolInput::TableToApply}}) {
            QTest::addRow("%s a folder", name)
                << input << BadFile::Folder << QByteArray() << "is not a file";
            QTest::addRow("%s an empty file", name)
                << input << BadFile::Bytes << QByteArray("") << "Line 1: expected";
            QTest::addRow("%s no read permission", name)
                << input << BadFile::Unreadable << QByteArray("1,2\n") << "Permission denied";
        }
    }
    void toolReadFaultsEndInAnErrorLine() {
        QFETCH(ToolInput, input);
        QFETCH(BadFile, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        ToolScratch s;
        // The bad file takes the extension that fits its role, so the tool's choice of reader
        // matches that of a good file.
        const QString bad = s.path(input == ToolInput::PointsToFit    ? "in/bad.points"
                                   : input == ToolInput::TableToApply ? "in/bad.table"
                                                                      : "in/bad.bmp");
        // A folder for Folder rows; otherwise the row's bytes are written, including for
        // Unreadable, whose read permission is then removed.
        if (file == BadFile::Folder)
            QVERIFY(QDir().mkdir(bad));
        else
            ToolScratch::write(bad, bytes);
        if (file == BadFile::Unreadable)
            QVERIFY(QFile::setPermissions(bad, QFileDevice::WriteOwner));

        // Only the bad file differs from a good run: the other inputs come from in/, and output
        // goes under out/.
        QStringList arguments;
        switch (input) {
        case ToolInput::ImageToApply:
            arguments = {"apply", "--table", s.path("in/a.table"), "-o", s.path("out"), bad};
            break;
        case ToolInput::ImageToProfile:
            arguments = {"profile", bad, "-o", s.path("out/profile.txt")};
            break;
        case ToolInput::PointsToFit:
            arguments = {"fit", "--points", bad, "-o", s.path("out/table.txt")};
            break;
        case ToolInput::TableToApply:
            arguments = {"apply", "--table", bad, "-o", s.path("out"), s.path("in/a.bmp")};
            break;
        }
        // A null result means the tool could not be run as nobody, and the row is skipped rather
        // than failed.
        const std::optional<CliRun> run = runAsOrdinaryUser(s, arguments);
        if (!run)
            QSKIP("root, and cannot let nobody run the tool here");
        QCOMPARE(run->exitCode, 1);
        QVERIFY2(run->errText().contains(QDir::toNativeSeparators(bad)), run->err.constData());
        QVERIFY2(run->errText().contains(reason), run->err.constData());
        // Nothing on standard output: the only report is the error line.
        QVERIFY(run->out.isEmpty());
        // out/ starts empty and must stay empty: a failed read writes no output at all.
        QCOMPARE(entriesOf(s.path("out")), QStringList());
    }

    // Every output of the tool, against the ways its write can fail: an
    // error line and status 1, and whatever was there keeps its bytes.
    void toolWriteFaultsKeepTheOldBytes_data() {
        // Each row names the output, the fault and the phrase the error line must contain.
        QTest::addColumn<ToolOutput>("output");
        QTest::addColumn<WriteFault>("fault");
        QTest::addColumn<QString>("reason");
        // The fit and profile outputs each face all five faults, ten rows in all.
        for (const auto& [name, output] : {std::pair{"fit -o", ToolOutput::FittedTable},
                                           std::pair{"profile -o", ToolOutput::Profile}}) {
            QTest::addRow("%s, read-only folder", name)
                << output << WriteFault::ReadOnlyFolder << "Permission denied";
            QTest::addRow("%s, read-only file", name)
                << output << WriteFault::ReadOnlyFile << "is not writable";
            QTest::addRow("%s, disk full part-way", name)
                << output << WriteFault::DiskFullPartWay << "File too large";
            QTest::addRow("%s, /dev/full", name)
                << output << WriteFault::DevFull << "not a regular file";
            QTest::addRow("%s, a folder's name", name)
                << output << WriteFault::FolderName << "is a folder";
        }
        // A full disk and an output folder that is a file are in tst_cli.
        QTest::newRow("apply -o, read-only folder")
            << ToolOutput::CorrectedImages << WriteFault::ReadOnlyFolder
            << "cannot write into the output folder";
        // For apply, the read-only file is an earlier corrected image in out/ with the same name
        // as the input.
        QTest::newRow("apply -o, read-only earlier output")
            << ToolOutput::CorrectedImages << WriteFault::ReadOnlyFile << "is not writable";
        // For apply, /dev/full stands where the output folder belongs.
        QTest::newRow("apply -o, /dev/full")
            << ToolOutput::CorrectedImages << WriteFault::DevFull << "is not a folder";
    }
    void toolWriteFaultsKeepTheOldBytes() {
        QFETCH(ToolOutput, output);
        QFETCH(WriteFault, fault);
        QFETCH(QString, reason);
        ToolScratch s;
        const QByteArray oldBytes("old bytes, which must survive\n");
        // The file a successful run would replace.
        const QString old =
            s.path(output == ToolOutput::CorrectedImages ? "out/a.bmp" : "out/result");
        // For FolderName the would-be output is an empty folder, not a file holding old bytes.
        if (fault == WriteFault::FolderName)
            QVERIFY(QDir().mkdir(old));
        else
            ToolScratch::write(old, oldBytes);
        // /dev/full overrides the target for every output; otherwise apply is aimed at out/ and
        // the others at the old file itself.
        const QString target = fault == WriteFault::DevFull            ? QStringLiteral("/dev/full")
                               : output == ToolOutput::CorrectedImages ? s.path("out")
                                                                       : old;
        QStringList arguments;
        switch (output) {
        case ToolOutput::FittedTable:
            arguments = {"fit", "--points", s.path("in/a.points"), "-o", target};
            break;
        case ToolOutput::Profile:
            arguments = {"profile", s.path("in/a.bmp"), "-o", target};
            break;
        case ToolOutput::CorrectedImages:
            arguments = {"apply", "--table", s.path("in/a.table"),
                         "-o",    target,    s.path("in/a.bmp")};
            break;
        }
        // Listed before the run, since the old file or folder already sits in out/.
        const QStringList entriesBefore = entriesOf(s.path("out"));
        std::optional<CliRun> run;
        {
            // Every output is larger than this; the old file is smaller.
            FileSizeLimit limit(fault == WriteFault::DiskFullPartWay ? 1024 : RLIM_INFINITY);
            QVERIFY(limit.active());
            // Permissions are narrowed inside the hook, after everything has been handed to nobody
            // and just before the tool starts.
            run = runAsOrdinaryUser(s, arguments, [&] {
                if (fault == WriteFault::ReadOnlyFolder)
                    QFile::setPermissions(s.path("out"),
                                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
                if (fault == WriteFault::ReadOnlyFile)
                    QFile::setPermissions(old, QFileDevice::ReadOwner);
            });
        }
        // Restored after every run, even one that is then skipped, so the scratch folder can still
        // be removed.
        QFile::setPermissions(s.path("out"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
        QFile::setPermissions(old, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (!run)
            QSKIP("root, and cannot let nobody run the tool here");
        QCOMPARE(run->exitCode, 1);
        QVERIFY2(run->errText().contains(reason), run->err.constData());
        // The error may name the destination given with -o or the file inside it, as for apply,
        // whose target is the folder but whose blocked file is out/a.bmp.
        QVERIFY2(run->errText().contains(QDir::toNativeSeparators(target)) ||
                     run->errText().contains(QDir::toNativeSeparators(old)),
                 run->err.constData());
        // A folder under the output's name must be left a folder, and an empty one.
        if (fault == WriteFault::FolderName)
            QVERIFY(QFileInfo(old).isDir() && QDir(old).isEmpty());
        else
            QCOMPARE(contentsOf(old), oldBytes);
        // No temporary or half-written file may remain beside the old output.
        QCOMPARE(entriesOf(s.path("out")), entriesBefore);         // no litter
        // Checks that /dev/full is still not a regular file, so a failed write has not replaced
        // the device with one.
        QVERIFY(!QFileInfo(QStringLiteral("/dev/full")).isFile()); // still the device
    }
};

ROWSHIFT_TEST_MAIN(FaultsTest)
#include "tst_faults.moc"
