/*
 * Tests of the points-file reader and writer. parsePointsFile reads bytes, readPointsFile reads a
 * path, and pointsFileText and savePointsFile write. A file holds exactly ten "x,y" lines: point
 * A, point B, then points 1 to 8, as the expected error messages show. Lines starting with '#' and
 * blank lines are skipped but still counted when lines are numbered. Every error starts with "Line
 * N:", names the point expected and contains "found". The writer's text must parse back to the
 * very same floats.
 */
#include "TestMain.h"

#include "io/PointsFile.h"
#include "model/ControlPoints.h"

#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace rowshift;

namespace {

// Read in order, these are A at (256,10), B at (256,500), then points 1 to 8 at x 300 with y
// rising by 64 from 32 to 480. They parse to defaultPx and defaultPy.
const QByteArray TenPoints = "256,10\n256,500\n300,32\n300,96\n300,160\n300,224\n"
                             "300,288\n300,352\n300,416\n300,480\n";

// TenPoints with its point line `index` (0 = A) replaced.
QByteArray withPoint(int index, const QByteArray& line) {
    // The trailing newline makes split give eleven parts, the last one empty. Replacing one part
    // and joining restores the rest byte for byte. For example, withPoint(0, "x,y") starts
    // "x,y\n256,500\n".
    QList<QByteArray> lines = TenPoints.split('\n');
    lines[index] = line;
    return lines.join('\n');
}

// A failing QVERIFY or QCOMPARE here returns from this helper only. The failure is still recorded,
// but the calling test carries on.
void writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class PointsFileTest : public QObject {
    Q_OBJECT
private slots:
    void readsTheTenPoints() {
        const PointsRead read = parsePointsFile(TenPoints);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.Px, defaultPx());
        QCOMPARE(read.Py, defaultPy());
    }

    // What people write by hand or other programs write: all of it reads
    // as the same ten points.
    void acceptsCommentsBlanksAndLineEnds_data() {
        QTest::addColumn<QByteArray>("text");
        // "256,10\n256,500\n" is 7 + 8 = 15 bytes, so left(15) ends after point B, and the comment
        // lines fall between B and point 1.
        QTest::newRow("comments and blank lines") << "# reference line\n\n" + TenPoints.left(15) +
                                                         "\n  # points 1..8\n\t\n" +
                                                         TenPoints.mid(15) + "\n# end\n";
        QTest::newRow("CR LF") << QByteArray(TenPoints).replace("\n", "\r\n");
        QTest::newRow("last line unended") << TenPoints.chopped(1);
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + TenPoints;
        QTest::newRow("blanks around numbers") << withPoint(0, " 256 ,\t10 ");
        QTest::newRow("plus sign and decimals") << withPoint(0, "+256.000,10.");
    }
    void acceptsCommentsBlanksAndLineEnds() {
        QFETCH(QByteArray, text);
        const PointsRead read = parsePointsFile(text);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.Px, defaultPx());
        QCOMPARE(read.Py, defaultPy());
    }

    // Decimal text is rounded once, to the nearest single-precision value:
    // the window's points are single precision too.
    void roundsDecimalsToTheNearestFloat() {
        // Index 3 is point 2. Both values are compared with float literals, which round straight
        // from the decimal text. A reader that rounded twice, through double first, could miss
        // them.
        const PointsRead read = parsePointsFile(withPoint(3, "-.1,305.10204081632653"));
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.Px[3], -0.1f);
        QCOMPARE(read.Py[3], 305.10204081632653f);
    }

    void refusesMalformedFiles_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("where");
        QTest::newRow("empty file") << QByteArray() << "Line 1: expected point \"A\"";
        QTest::newRow("comments only")
            << QByteArray("# A\n# B\n") << "Line 3: expected point \"A\"";
        QTest::newRow("nine points")
            << TenPoints.left(TenPoints.lastIndexOf("300,480")) << "Line 10: expected point \"8\"";
        // After the tenth point, only blank or comment lines may follow.
        QTest::newRow("eleven points") << TenPoints + "1,2\n"
                                       << "Line 11: expected only blank";
        QTest::newRow("semicolon") << withPoint(1, "256;500") << "Line 2: expected point \"B\"";
        // Index 4 is point 3. A decimal comma splits the line into three fields.
        QTest::newRow("decimal comma")
            << withPoint(4, "300,5,160") << "Line 5: expected point \"3\"";
        QTest::newRow("missing y") << withPoint(9, "300,") << "Line 10: expected point \"8\"";
        QTest::newRow("missing x") << withPoint(2, ",32") << "Line 3:";
        QTest::newRow("letters") << withPoint(0, "x,y") << "Line 1:";
        // 2.56e2 equals 256, yet exponent notation is refused.
        QTest::newRow("exponent") << withPoint(0, "2.56e2,10") << "Line 1:";
        QTest::newRow("nan") << withPoint(0, "nan,10") << "Line 1:";
        QTest::newRow("beyond single precision")
            << withPoint(0, "1" + QByteArray(40, '0') + ",10") << "Line 1:";
        QTest::newRow("sign only") << withPoint(0, "-,10") << "Line 1:";
        QTest::newRow("two signs") << withPoint(0, "--256,10") << "Line 1:";
        QTest::newRow("point only") << withPoint(0, ".,10") << "Line 1:";
        // A comment must stand on a line of its own.
        QTest::newRow("trailing comment") << withPoint(0, "256,10 # A") << "Line 1:";
        QTest::newRow("three numbers") << withPoint(0, "256,10,1") << "Line 1:";
        QTest::newRow("stray carriage return") << withPoint(0, "256,10\r\r") << "Line 1:";
        QTest::newRow("line numbers count comments")
            << "# one\n# two\n" + withPoint(1, "B") << "Line 4: expected point \"B\"";
    }
    void refusesMalformedFiles() {
        QFETCH(QByteArray, text);
        QFETCH(QString, where);
        const PointsRead read = parsePointsFile(text);
        QVERIFY(!read.ok());
        QVERIFY2(read.error.startsWith(where), qPrintable(read.error));
        QVERIFY2(read.error.contains(QStringLiteral("found")), qPrintable(read.error));
    }

    // readPointsFile puts the file's name into its errors. A missing path, a directory and a 1 MiB
    // file (1 << 20 bytes of '#') are all refused, the last with a message containing "too long".
    void readsFilesAndNamesThemInErrors() {
        QTemporaryDir folder;
        const QString good = folder.filePath(QStringLiteral("good.points"));
        writeFile(good, TenPoints);
        QVERIFY(readPointsFile(good).ok());

        const QString bad = folder.filePath(QStringLiteral("bad.points"));
        writeFile(bad, withPoint(6, "300;288"));
        const QString error = readPointsFile(bad).error;
        QVERIFY2(error.contains(QStringLiteral("bad.points")) &&
                     error.contains(QStringLiteral("Line 7:")),
                 qPrintable(error));

        QVERIFY(!readPointsFile(folder.filePath(QStringLiteral("missing"))).ok());
        QVERIFY(!readPointsFile(folder.path()).ok());
        const QString big = folder.filePath(QStringLiteral("big"));
        writeFile(big, QByteArray(1 << 20, '#'));
        QVERIFY(readPointsFile(big).error.contains(QStringLiteral("too long")));
    }

    // Whatever the window holds reads back as exactly the same floats, in
    // plain decimals the strict reader takes.
    void writtenPointsReadBackExactly_data() {
        QTest::addColumn<float>("value");
        QTest::newRow("whole") << 300.0f;
        QTest::newRow("mouse position") << 255.500977f;
        QTest::newRow("one tenth") << 0.1f;
        QTest::newRow("negative") << -1536.25f;
        QTest::newRow("negative zero") << -0.0f;
        QTest::newRow("largest float") << std::numeric_limits<float>::max();
        QTest::newRow("smallest float") << std::numeric_limits<float>::denorm_min();
    }
    // Py[9] takes the negated value, so both signs are written. The largest float and the smallest
    // denormal need the most digits in plain decimal. Lines starting with '#' are exempt from the
    // exponent check.
    void writtenPointsReadBackExactly() {
        QFETCH(float, value);
        PointCoordinates Px = defaultPx(), Py = defaultPy();
        Px[3] = value;
        Py[9] = -value;
        const QByteArray text = pointsFileText(Px, Py);
        for (const QByteArray& line : text.split('\n')) {
            if (!line.startsWith('#'))
                QVERIFY2(!line.contains('e'), line.constData()); // no exponent
        }
        const PointsRead read = parsePointsFile(text);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.Px, Px);
        QCOMPARE(read.Py, Py);
        // -0.0f compares equal to 0.0f, so only signbit shows whether the sign of a negative zero
        // survived.
        QCOMPARE(std::signbit(read.Px[3]), std::signbit(value));
    }

    // An infinite point must be refused with the file name in the error, and the file saved just
    // before must still read. A path whose folder does not exist must give an error.
    void savesAtomicallyAndRefusesNonFinitePoints() {
        QTemporaryDir folder;
        const QString name = folder.filePath(QStringLiteral("saved.points"));
        QCOMPARE(savePointsFile(name, defaultPx(), defaultPy()), QString());
        const PointsRead read = readPointsFile(name);
        QVERIFY(read.ok());
        QCOMPARE(read.Px, defaultPx());

        PointCoordinates Py = defaultPy();
        Py[0] = std::numeric_limits<float>::infinity();
        const QString error = savePointsFile(name, defaultPx(), Py);
        QVERIFY2(error.contains(QStringLiteral("saved.points")), qPrintable(error));
        QVERIFY(readPointsFile(name).ok()); // the old file stays
        QVERIFY(!savePointsFile(folder.filePath(QStringLiteral("missing/p.points")), defaultPx(),
                                defaultPy())
                     .isEmpty());
    }
};

ROWSHIFT_TEST_MAIN(PointsFileTest)
#include "tst_pointsfile.moc"
