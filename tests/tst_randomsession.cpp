// A long random session: thousands of presses, moves, releases, order-box
// texts, key strokes, mode changes, button clicks and menu items (undo and
// redo among them) sent to the window, with file dialogs that answer good
// names, cancel, or name files that cannot be read or written. Nothing may
// crash; an undo followed by a redo changes nothing; afterwards the window
// state is within its ranges and every file in the scratch folder is whole.
//
// The session is seeded: ROWSHIFT_RANDOM_SEED picks another seed and
// ROWSHIFT_RANDOM_EVENTS another length; a failure names both, and the last
// events before it, so it can be replayed.

#include "TestMain.h"

#include "TestFiles.h"

#include "app/CanvasInteraction.h"
#include "dialogs/Dialogs.h"
#include "app/MainWindow.h"
#include "common/OrderText.h"
#include "io/PointsFile.h"
#include "io/ShiftTableReader.h"
#include "model/CalibrationFile.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <deque>

using namespace rowshift;

namespace {

// Used when the environment variables are unset or do not parse as an int.
constexpr quint32 DefaultSeed = 20240611;
constexpr int DefaultEvents = 10000;

// qEnvironmentVariableIntValue reports ok false when the variable is unset or not a number, so
// only then is the fallback used. A set value of 0 is kept: ROWSHIFT_RANDOM_EVENTS=0 runs no
// events at all.
int fromEnvironment(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

// Precondition: the list is not empty. The returned reference points into the list, so with a
// temporary list it is only good until the end of the full expression, which is how
// answer(pick(...)) uses it.
template <typename T> const T& pick(QRandomGenerator& random, const QList<T>& list) {
    return list[random.bounded(int(list.size()))];
}

// The scratch folder's files before the session: pictures that load, and
// files that do not.
QMap<QString, QByteArray> startingFiles() {
    // Encodes into memory rather than to disk, so the exact starting bytes are known and can be
    // compared with the folder's contents afterwards.
    auto bmp = [](QImage image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "BMP");
        return bytes;
    };
    QImage band(512, 512, QImage::Format_RGB32);
    band.fill(Qt::white);
    for (int row = 0; row < 512; ++row) {
        // Integer division bends the 7-pixel dark band: row 256 gives centre 300, and rows 0 and
        // 511 give 300 + 65536 / 2000 = 332 and 300 + 65025 / 2000 = 332. Every painted column
        // therefore lies within 297..339.
        const int centre = 300 + (row - 256) * (row - 256) / 2000;
        for (int column = centre - 3; column <= centre + 3; ++column)
            band.setPixel(column, row, qRgb(0, 0, 0));
    }
    QImage small(100, 80, QImage::Format_RGB32);
    small.fill(qRgb(200, 10, 10));
    QImage wide(700, 300, QImage::Format_RGB32);
    wide.fill(qRgb(10, 10, 200));
    // Kept apart so that short.bmp can be its first 5000 bytes, a copy that starts like the good
    // picture and then stops.
    const QByteArray bandBytes = bmp(band);
    return {
        {QStringLiteral("band.bmp"), bandBytes},
        {QStringLiteral("small.bmp"), bmp(small)},
        {QStringLiteral("wide.bmp"), bmp(wide)},
        {QStringLiteral("grey8.bmp"), bmp(band.convertToFormat(QImage::Format_Grayscale8))},
        {QStringLiteral("text.bmp"), QByteArray("not an image\n")},
        {QStringLiteral("empty.bmp"), QByteArray("")},
        {QStringLiteral("short.bmp"), bandBytes.left(5000)},
    };
}

// File dialogs that answer at random: cancel, a name in the scratch folder
// (good or bad), a folder, a missing folder, a full disk, or a file that
// vanishes between the choice and its use.
class RandomDialogs : public Dialogs {
public:
    RandomDialogs(QRandomGenerator& random, const QString& folder)
        : m_random(random), m_folder(folder) {}

    // A roll of 0–1 cancels (20%), 2 names a file that has just gone (10%), and 3 gives a bad name
    // (10%). Rolls 4–9 pick any file now in the folder, including earlier saves such as table.txt,
    // so a load can be handed a non-picture.
    QString openFileName(const QString&, const QString&) override {
        const int roll = m_random.bounded(10);
        if (roll < 2)
            return {};
        if (roll < 3)
            return vanishing();
        if (roll < 4)
            return answer(pick(m_random, failingNames()));
        // QDir::Files leaves out the directory "folder", and vanishing.bmp is never listed because
        // it is removed before returning.
        return answer(pick(m_random, QDir(m_folder).entryList(QDir::Files)));
    }
    QString saveFileName(const QString&, const QString&) override {
        // A roll of 0–1 cancels and 2–3 give a bad name; otherwise one of m_saveNames is used, and
        // some of those overwrite starting files.
        const int roll = m_random.bounded(10);
        if (roll < 2)
            return {};
        if (roll < 4)
            return answer(pick(m_random, failingNames()));
        return answer(pick(m_random, m_saveNames));
    }
    // Only counts the warnings; the test requires emptyWarnings to stay 0.
    void warning(const QString& title, const QString& text) override {
        ++warnings;
        if (title.isEmpty() || text.isEmpty())
            ++emptyWarnings;
    }

    int warnings = 0;
    int emptyWarnings = 0;

private:
    QString answer(const QString& name) {
        // Absolute names such as /dev/full pass through unchanged. "folder" resolves to an
        // existing directory, and "missing/out.bmp" to a path whose parent does not exist.
        return name.startsWith(QLatin1Char('/')) ? name : QDir(m_folder).filePath(name);
    }
    QStringList failingNames() const {
        return {QStringLiteral("folder"), QStringLiteral("missing/out.bmp"),
                QStringLiteral("/dev/full")};
    }
    QString vanishing() {
        // The copy and then the removal leave a name that existed a moment ago but has no file
        // behind it when the window opens it.
        const QString name = answer(QStringLiteral("vanishing.bmp"));
        QFile::copy(answer(QStringLiteral("small.bmp")), name);
        QFile::remove(name);
        return name;
    }

    // A reference to the test's own generator, so dialog draws interleave with event draws and a
    // given seed replays the same answers.
    QRandomGenerator& m_random;
    QString m_folder;
    const QStringList m_saveNames{
        QStringLiteral("out.bmp"),     QStringLiteral("table.txt"),
        QStringLiteral("profile.txt"), QStringLiteral("band.bmp"),
        QStringLiteral("text.bmp"),    QStringLiteral("small.bmp"),
        QStringLiteral("points.txt"),  QStringLiteral("calibration.json")};
};

// Accepts exactly 510 lines numbered 1..510 in order, each of the form "N,value" with an unsigned
// value and a CRLF ending. Splitting on '\n' leaves '\r' on every line except the last, which lost
// its '\r' to chopped(2), so it is put back when i is 509.
bool isProfileText(const QByteArray& bytes) {
    if (!bytes.endsWith("\r\n"))
        return false;
    const QList<QByteArray> lines = bytes.chopped(2).split('\n');
    if (lines.size() != 510)
        return false;
    static const QRegularExpression line(QStringLiteral("^(\\d+),\\d+(\\.\\d+)?\\r$"));
    for (int i = 0; i < 510; ++i) {
        const auto match = line.match(QString::fromLatin1(lines[i] + (i < 509 ? "" : "\r")));
        if (!match.hasMatch() || match.captured(1).toInt() != i + 1)
            return false;
    }
    return true;
}

// A file is whole when it holds what it held before the session, or a
// complete product of one of the saves.
bool isWhole(const QByteArray& bytes, const QMap<QString, QByteArray>& before) {
    // Bytes equal to any starting file are accepted, whatever name they now sit under.
    if (std::find(before.begin(), before.end(), bytes) != before.end())
        return true;
    if (parseShiftTable(bytes).ok() || isProfileText(bytes) || parsePointsFile(bytes).ok() ||
        parseCalibration(bytes, QStringLiteral("saved")).ok())
        return true;
    // Otherwise only a 512x512 BMP of exactly 54 + 512 * 512 * 3 = 786486 bytes passes: a 54-byte
    // header plus rows of 1536 bytes, which is already a multiple of 4 and so needs no padding.
    const QImage image = QImage::fromData(bytes, "BMP");
    return bytes.size() == 54 + 512 * 512 * 3 && image.size() == QSize(512, 512);
}

} // namespace

class RandomSessionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The seed is parsed as an int and then converted, so a negative value wraps to a large
        // unsigned seed. Both numbers are printed so the run can be repeated.
        m_seed = quint32(fromEnvironment("ROWSHIFT_RANDOM_SEED", int(DefaultSeed)));
        m_events = fromEnvironment("ROWSHIFT_RANDOM_EVENTS", DefaultEvents);
        qInfo("seed %u, %d events", m_seed, m_events);
    }

    // Builds a scratch folder, runs the seeded session against a window whose dialogs draw from
    // the same generator, and checks the outcome. Any QVERIFY that fails before setCurrent returns
    // while the working folder is still unchanged.
    void staysSoundThroughoutARandomSession() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QMap<QString, QByteArray> before = startingFiles();
        for (auto file = before.begin(); file != before.end(); ++file) {
            QFile out(dir.filePath(file.key()));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file.value());
        }
        // Gives the dialogs' "folder" answer a real directory to point at.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        // Any name used relative to the working folder would land here too.
        const QString workingFolder = QDir::currentPath();
        // With the scratch folder current, a relative name used anywhere is written where
        // checkFiles will see it. The previous folder is restored before the final checks.
        QDir::setCurrent(dir.path());

        QRandomGenerator random(m_seed);
        RandomDialogs dialogs(random, dir.path());
        // Constructed after the folder is filled; m_window, m_view and m_random point at locals
        // and are valid only for the rest of this function.
        MainWindow window(dialogs);
        m_window = &window;
        m_view = window.findChild<QWidget*>(QStringLiteral("Picture1"));
        m_random = &random;

        for (m_step = 0; m_step < m_events; ++m_step) {
            randomEvent();
            const WindowState& state = window.state();
            if (state.Dragging != 0 && state.Dragging != 1)
                fail("Dragging out of range");
            if (state.DragIndex < 0 || state.DragIndex > 9)
                fail("DragIndex out of range");
            // QFAIL inside fail() returns only from fail(), so the loop has to ask whether the
            // test has failed in order to stop.
            if (QTest::currentTestFailed())
                break;
        }
        QDir::setCurrent(workingFolder);
        QCOMPARE(dialogs.emptyWarnings, 0);
        qInfo("%d warnings shown", dialogs.warnings);

        checkWindowState();
        checkFiles(dir.path(), before);
    }

private:
    // m_step is the zero-based index of the event after which the check failed; together with the
    // seed it pins down the replay.
    void fail(const char* what) {
        QString recent;
        for (const QString& event : m_recent)
            recent += QStringLiteral("\n  ") + event;
        QFAIL(qPrintable(QStringLiteral("%1 after event %2 (seed %3); the last events:%4")
                             .arg(QLatin1String(what))
                             .arg(m_step)
                             .arg(m_seed)
                             .arg(recent)));
    }

    void note(const QString& event) {
        m_recent.push_back(event);
        // Only the 12 most recent descriptions are kept for the failure message.
        if (m_recent.size() > 12)
            m_recent.pop_front();
    }

    // Mostly on the drawing area, sometimes far outside it, as a drag can go.
    QPointF randomPosition() {
        QRandomGenerator& random = *m_random;
        // One draw in 8 lands anywhere in [-1500, 1500) on both axes, far outside the view.
        // Otherwise the point lies in [0, 520), a little past the 512-pixel picture.
        if (random.bounded(8) == 0)
            return QPointF(random.bounded(3000.0) - 1500, random.bounded(3000.0) - 1500);
        return QPointF(random.bounded(520.0), random.bounded(520.0));
    }

    void sendMouse(QEvent::Type type) {
        static const QList<Qt::MouseButton> buttons{Qt::LeftButton, Qt::RightButton,
                                                    Qt::MiddleButton};
        const Qt::MouseButton button = pick(*m_random, buttons);
        const QPointF local = randomPosition();
        // A release holds no button, and one move in four holds none. Every other event holds the
        // chosen button, while move events themselves report NoButton as their button.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                      : type == QEvent::MouseMove && m_random->bounded(4) == 0
                                          ? Qt::NoButton
                                          : Qt::MouseButtons(button);
        const Qt::KeyboardModifiers modifiers(m_random->bounded(2) ? Qt::ShiftModifier
                                                                   : Qt::NoModifier);
        QMouseEvent event(type, local, m_view->mapToGlobal(local),
                          type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
        // Recorded before sending, with the event type as its numeric value.
        note(QStringLiteral("mouse %1 at (%2, %3)").arg(int(type)).arg(local.x()).arg(local.y()));
        QApplication::sendEvent(m_view, &event);
    }

    void typeOrderText() {
        static const QStringList texts{
            QStringLiteral(" 4"),  QStringLiteral("0"),       QStringLiteral("1"),
            QStringLiteral("2"),   QStringLiteral("3"),       QStringLiteral("5"),
            QStringLiteral("6"),   QStringLiteral("7"),       QStringLiteral("-1"),
            QStringLiteral("abc"), QStringLiteral("1e9"),     QStringLiteral("-1e9"),
            QStringLiteral("3.5"), QStringLiteral("2.5"),     QString(),
            QStringLiteral("6  "), QStringLiteral("1e99999"), QStringLiteral("\u0663"),
        };
        auto* box = m_window->findChild<QLineEdit*>(QStringLiteral("Text1"));
        // One time in three a single key goes through the event path and edits whatever text is
        // already there. Otherwise setText replaces the whole text with one of the listed values.
        if (m_random->bounded(3) == 0) {
            static const QList<int> keys{Qt::Key_0,         Qt::Key_3,      Qt::Key_5,
                                         Qt::Key_Minus,     Qt::Key_Period, Qt::Key_E,
                                         Qt::Key_Backspace, Qt::Key_Space,  Qt::Key_X};
            const int key = pick(*m_random, keys);
            note(QStringLiteral("key %1 in the order box").arg(key));
            QTest::keyClick(box, Qt::Key(key));
            return;
        }
        const QString text = pick(*m_random, texts);
        note(QStringLiteral("order box \"%1\"").arg(text));
        box->setText(text);
    }

    // Precondition: each name belongs to an action or a button in the window. Actions are looked
    // up first.
    void click(const char* name) {
        note(QLatin1String(name));
        if (auto* action = m_window->findChild<QAction*>(QLatin1String(name)))
            action->trigger();
        else
            m_window->findChild<QAbstractButton*>(QLatin1String(name))->click();
    }

    void randomEvent() {
        // The bands give 20% presses, 35% moves, 15% releases, then 6% each for order text,
        // options and Command1. Undo or redo takes 3%, with undo twice as likely, and the
        // undo-and-redo check takes 1%. bounded(12) is drawn only when roll is 92, so
        // ToolsFindPoints comes out about once in 1200 events. The rarer list takes the rest,
        // about 7.9%.
        const int roll = m_random->bounded(100);
        if (roll < 20)
            sendMouse(QEvent::MouseButtonPress);
        else if (roll < 55)
            sendMouse(QEvent::MouseMove);
        else if (roll < 70)
            sendMouse(QEvent::MouseButtonRelease);
        else if (roll < 76)
            typeOrderText();
        else if (roll < 82)
            click(pick(*m_random, QList<const char*>{"Option1", "Option2", "Option3"}));
        else if (roll < 88)
            click("Command1"); // CALCULATE(LSM)
        else if (roll < 91)
            click(pick(*m_random, QList<const char*>{"ToolsUndo", "ToolsUndo", "ToolsRedo"}));
        else if (roll < 92)
            undoAndRedo();
        else if (roll < 93 && m_random->bounded(12) == 0)
            click("ToolsFindPoints"); // rarer: it reads the whole image
        else {
            static const QList<const char*> rarer{"Command4",        "Command2",
                                                  "Command3",        "Command5",
                                                  "ImageLoad",       "ImageSave",
                                                  "Imageclear",      "ToolsLoadPoints",
                                                  "ToolsSavePoints", "ToolsSaveCalibration"};
            click(pick(*m_random, rarer));
        }
    }

    // Undo then redo gives back the canvas and the points exactly.
    void undoAndRedo() {
        // Copies taken before the clicks. When nothing could be undone, the redo may legitimately
        // reapply an earlier undone step, so there is nothing to compare.
        const QImage layer = m_window->canvas().imageLayer();
        const QImage overlay = m_window->canvas().overlay();
        const WindowState state = m_window->state();
        const bool undone = m_window->history().canUndo();
        click("ToolsUndo");
        click("ToolsRedo");
        if (!undone)
            return;
        if (m_window->canvas().imageLayer() != layer || m_window->canvas().overlay() != overlay)
            fail("undo and redo changed the canvas");
        if (m_window->state().Px != state.Px || m_window->state().Py != state.Py ||
            m_window->state().RowShift != state.RowShift)
            fail("undo and redo changed the points or the table");
    }

    void checkWindowState() {
        const WindowState& state = m_window->state();
        for (int i = 0; i < 10; ++i)
            QVERIFY(std::isfinite(state.Px[i]) && std::isfinite(state.Py[i]));
        for (int i = 1; i <= 8; ++i)
            QVERIFY(std::isfinite(state.FitPos[i]) && std::isfinite(state.FitDev[i]));
        for (float c : state.Coef)
            QVERIFY(std::isfinite(c));
        // FitPos and FitDev are checked only at indexes 1..8.
        QCOMPARE(state.NData, std::int16_t(8));
        // Normalised shifts are never negative (the smallest is 0, or more
        // when every raw shift exceeded 1000).
        QVERIFY(std::all_of(state.RowShift.begin(), state.RowShift.end(),
                            [](std::int16_t shift) { return shift >= 0; }));
        for (float p : state.Profile)
            QVERIFY(std::isfinite(p) && p >= 0 && p <= 510 * 256);
        QVERIFY(state.Dragging == 0 || state.Dragging == 1);
        QVERIFY(state.DragIndex >= 0 && state.DragIndex <= 9);

        const QString orderText = m_window->findChild<QLineEdit*>(QStringLiteral("Text1"))->text();
        // The stored order has to match the box's text as orderFromText reads it now.
        QCOMPARE(state.Order, orderFromText(orderText));
        const QString caption = m_window->findChild<QLabel*>(QStringLiteral("Label2"))->text();
        QVERIFY2(caption == QStringLiteral("Line2 - Line1 = ") ||
                     caption == widthCaption(state.Line1X, state.Line2X),
                 qPrintable(caption));
        const int listed = m_window->findChild<QListWidget*>(QStringLiteral("List1"))->count();
        // The list is either empty or holds 512 entries.
        QVERIFY(listed == 0 || listed == 512);
        const auto* bar = m_window->findChild<QProgressBar*>(QStringLiteral("ProgressBar2"));
        QVERIFY(bar->value() >= bar->minimum() && bar->value() <= bar->maximum());

        const Canvas& canvas = m_window->canvas();
        const UndoHistory& history = m_window->history();
        // Undo history may never hold more than capacity steps, nor more than twice capacity with
        // redo steps added.
        QVERIFY(history.undoCount() + history.redoCount() <= 2 * history.capacity());
        QVERIFY(history.undoCount() <= history.capacity());

        QCOMPARE(canvas.imageLayer().size(), QSize(512, 512));
        QCOMPARE(canvas.imageLayer().format(), QImage::Format_RGB32);
        QCOMPARE(canvas.overlay().size(), QSize(512, 512));
        QVERIFY(canvas.scale().y1 == 511.0 || canvas.scale().y1 == 512.0);
    }

    void checkFiles(const QString& folder, const QMap<QString, QByteArray>& before) {
        // vanishing.bmp is not expected, so a leftover copy fails the check. Hidden entries are
        // included so stray dot files are caught too.
        QStringList expected = before.keys();
        expected << QStringLiteral("folder") << QStringLiteral("out.bmp")
                 << QStringLiteral("table.txt") << QStringLiteral("profile.txt")
                 << QStringLiteral("points.txt") << QStringLiteral("calibration.json");
        const QStringList entries =
            QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString& entry : entries) {
            QVERIFY2(expected.contains(entry), qPrintable(entry)); // no litter
            if (entry != QLatin1String("folder"))
                QVERIFY2(isWhole(contentsOf(QDir(folder).filePath(entry)), before),
                         qPrintable(entry));
        }
        // A save named "folder" must not have written anything into that directory, and "missing"
        // must not have been created.
        QVERIFY(QDir(QDir(folder).filePath(QStringLiteral("folder"))).isEmpty());
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("missing"))));
        QVERIFY(QFileInfo::exists(QStringLiteral("/dev/full")));
        // Saving to /dev/full must not have replaced the device with a regular file.
        QVERIFY(!QFileInfo(QStringLiteral("/dev/full")).isFile()); // still the device
    }

    quint32 m_seed = DefaultSeed;
    int m_events = DefaultEvents;
    int m_step = 0;
    MainWindow* m_window = nullptr;
    QWidget* m_view = nullptr;
    QRandomGenerator* m_random = nullptr;
    // Holds the descriptions written by note() and read by fail().
    std::deque<QString> m_recent;
};

ROWSHIFT_TEST_MAIN(RandomSessionTest)
#include "tst_randomsession.moc"
