/*
 * Tests writeFileAtomically and BatchWriter by writing into fresh QTemporaryDir folders and then
 * checking both the bytes of the named files and the folder's full listing, so that any temporary
 * file left beside the target shows up as an extra entry. The single-file cases cover creating and
 * replacing a file, names refused before any write, a write cut short by a FileSizeLimit, and a
 * read-only folder. The batch cases stage files either from a byte array or from a callback that
 * is handed a file descriptor. They check that names appear only at commit, that a failed stage
 * stays with its own file, and that a writer destroyed without a commit leaves the old files and
 * no litter.
 */
#include "TestFiles.h"
#include "TestMain.h"

#include "FileSizeLimit.h"

#include "io/AtomicFile.h"
#include "io/BatchWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

using namespace rowshift;

namespace {

// Hidden entries are listed too, so a dot-named temporary file would be caught; "." and ".." are
// left out, so an untouched folder lists only its real files.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

class AtomicFileTest : public QObject {
    Q_OBJECT
private slots:
    // Besides the bytes, the final listing shows that neither the create nor the replace left
    // anything next to "table.txt".
    void createsAndReplaces() {
        QTemporaryDir folder;
        const QString name = folder.filePath(QStringLiteral("table.txt"));
        QCOMPARE(writeFileAtomically(name, "first"), QString());
        QCOMPARE(contentsOf(name), QByteArray("first"));
        QCOMPARE(writeFileAtomically(name, "second, longer"), QString());
        QCOMPARE(contentsOf(name), QByteArray("second, longer"));
        QCOMPARE(entriesOf(folder.path()), QStringList{QStringLiteral("table.txt")});
    }

    // Each name is refused before anything is written; what was there stays.
    void refusesNamesThatAreNoFile_data() {
        // An empty name stays empty, an absolute one is used as it is, and any other is joined to
        // the fresh folder in the test below.
        QTest::addColumn<QString>("relativeName"); // inside a fresh folder, or absolute
        QTest::addColumn<QString>("message");
        QTest::newRow("empty name") << QString() << "no file name";
        QTest::newRow("a folder") << "sub"
                                  << "is a folder";
        QTest::newRow("missing parent folder") << "missing/out.txt"
                                               << "does not exist";
        QTest::newRow("parent is a file") << "plain/out.txt"
                                          << "is not a folder";
        QTest::newRow("device /dev/full") << "/dev/full"
                                          << "not a regular file";
    }
    void refusesNamesThatAreNoFile() {
        QFETCH(QString, relativeName);
        QFETCH(QString, message);
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
        writePlainly(folder.filePath(QStringLiteral("plain")), "plain bytes");
        const QStringList before = entriesOf(folder.path());
        const QStringList devBefore = entriesOf(QStringLiteral("/dev"));
        // Only relative names are joined to the folder, so the empty row reaches the writer with
        // no name at all and "/dev/full" reaches it unchanged.
        const QString name = relativeName.isEmpty() || relativeName.startsWith(QLatin1Char('/'))
                                 ? relativeName
                                 : folder.filePath(relativeName);

        // The payload is not empty, so a writer that had got as far as creating a file would leave
        // something visible in one of the listings checked below.
        const QString error = writeFileAtomically(name, QByteArray(1000, 'x'));
        QVERIFY2(error.contains(message), qPrintable(error));
        // The error must name the file in native separators, the same form the caller shows.
        QVERIFY(error.contains(QDir::toNativeSeparators(name)));
        QCOMPARE(entriesOf(folder.path()), before);
        // For the "a folder" row, a temporary file created inside "sub" would show up here, so
        // "sub" must stay empty.
        QCOMPARE(entriesOf(folder.filePath(QStringLiteral("sub"))), QStringList());
        QCOMPARE(contentsOf(folder.filePath(QStringLiteral("plain"))), QByteArray("plain bytes"));
        // For the device row, no temporary file may appear in /dev either.
        QCOMPARE(entriesOf(QStringLiteral("/dev")), devBefore);
        if (relativeName == QLatin1String("/dev/full"))
            QVERIFY(!QFileInfo(name).isFile()); // still the device
    }

    // A write that fails half-way (here: past the file-size limit, which
    // even root cannot pass) leaves the old file as it was and no litter.
    void failedWriteKeepsOldBytes() {
        QTemporaryDir folder;
        const QString name = folder.filePath(QStringLiteral("profile.txt"));
        writePlainly(name, "old bytes");
        QString error;
        {
            // The limit lasts only until the closing brace, so it covers just the write under
            // test. 4096 bytes against a 64 KiB payload makes that write stop part-way.
            FileSizeLimit limit(4096);
            QVERIFY(limit.active());
            error = writeFileAtomically(name, QByteArray(64 * 1024, 'n'));
        }
        // The message must say that the old file was left unchanged, and the two checks after it
        // hold the writer to that.
        QVERIFY2(error.contains(QStringLiteral("unchanged")), qPrintable(error));
        QCOMPARE(contentsOf(name), QByteArray("old bytes"));
        QCOMPARE(entriesOf(folder.path()), QStringList{QStringLiteral("profile.txt")});
    }

    void readOnlyFolderKeepsOldBytes() {
        // The test is skipped when run as root, because root could still write into the folder and
        // the write would not fail.
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QTemporaryDir folder;
        const QString name = folder.filePath(QStringLiteral("image.bmp"));
        writePlainly(name, "old bytes");
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QString error = writeFileAtomically(name, "new bytes");
        // Write permission is given back before any check, so an early return from a failing check
        // still lets QTemporaryDir remove the folder and its file.
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
        QVERIFY(!error.isEmpty());
        QCOMPARE(contentsOf(name), QByteArray("old bytes"));
    }

    // A group of files: none carries its name before the commit, every one
    // does after it, with its bytes, and no temporary file is left.
    void batchNamesFilesOnlyAtCommit() {
        QTemporaryDir folder;
        const QString replaced = folder.filePath(QStringLiteral("a.bmp"));
        writePlainly(replaced, "old bytes");
        BatchWriter writer;
        QCOMPARE(writer.stage(replaced, "new a"), QString());
        // The callback form writes the bytes itself through the descriptor and reports failure as
        // a non-empty message; here it writes "new " and then "b".
        QCOMPARE(writer.stage(folder.filePath(QStringLiteral("b.tif")),
                              [](int descriptor) {
                                  const bool written = ::write(descriptor, "new ", 4) == 4 &&
                                                       ::write(descriptor, "b", 1) == 1;
                                  return written ? QString() : QStringLiteral("write failed");
                              }),
                 QString());
        QCOMPARE(writer.stagedCount(), std::size_t(2));
        // 10 bytes: 5 for "new a" plus 5 for "new " and "b" from the callback.
        QCOMPARE(writer.stagedBytes(), std::uint64_t(10));
        QCOMPARE(contentsOf(replaced), QByteArray("old bytes"));
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("b.tif"))));

        // Commit gives one result per staged file in staging order, and an empty string means that
        // file was put in place.
        QCOMPARE(writer.commit(), (std::vector<QString>{QString(), QString()}));
        QCOMPARE(contentsOf(replaced), QByteArray("new a"));
        QCOMPARE(contentsOf(folder.filePath(QStringLiteral("b.tif"))), QByteArray("new b"));
        QCOMPARE(entriesOf(folder.path()), (QStringList{"a.bmp", "b.tif"}));
        // After commit the writer holds nothing, so both counters are back to zero.
        QCOMPARE(writer.stagedCount(), std::size_t(0));
        QCOMPARE(writer.stagedBytes(), std::uint64_t(0));
    }

    // Each failure is the failing file's alone: the others of the group are
    // written, old bytes stay, and nothing is left behind.
    void batchFailuresStayWithTheirFile() {
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
        const QString big = folder.filePath(QStringLiteral("big.bin"));
        writePlainly(big, "old bytes");
        BatchWriter writer;
        QCOMPARE(writer.stage(folder.filePath(QStringLiteral("one")), "1"), QString());
        QString tooLarge;
        {
            FileSizeLimit limit(4096);
            QVERIFY(limit.active());
            // This stage runs while the limit is in force, so the 64 KiB write fails at staging
            // time and leaves "big.bin" as it was.
            tooLarge = writer.stage(big, QByteArray(64 * 1024, 'n'));
        }
        QVERIFY2(tooLarge.contains(QStringLiteral("unchanged")), qPrintable(tooLarge));
        // A folder name is refused at staging, just as writeFileAtomically refuses it.
        const QString folderName = writer.stage(folder.filePath(QStringLiteral("sub")), "x");
        QVERIFY2(folderName.contains(QStringLiteral("is a folder")), qPrintable(folderName));
        const QString encoder =
            writer.stage(folder.filePath(QStringLiteral("two")), [](int descriptor) {
                (void)::write(descriptor, "half", 4);
                return QStringLiteral("the encoder gave up");
            });
        // The callback's own message is passed back as it is.
        QCOMPARE(encoder, QStringLiteral("the encoder gave up"));
        QCOMPARE(writer.stage(folder.filePath(QStringLiteral("three")), "3"), QString());

        // Only "one" and "three" were staged successfully, so commit reports just those two, and
        // both succeed.
        QCOMPARE(writer.commit(), (std::vector<QString>{QString(), QString()}));
        QCOMPARE(contentsOf(big), QByteArray("old bytes"));
        // No "two", no temporary files, and "big.bin" still carries its old bytes.
        QCOMPARE(entriesOf(folder.path()), (QStringList{"big.bin", "one", "sub", "three"}));
    }

    // Files staged but never committed (the run broke off) are not left
    // behind, and the old files keep their bytes.
    void batchLeftUncommittedLeavesNoTrace() {
        QTemporaryDir folder;
        const QString name = folder.filePath(QStringLiteral("a.png"));
        writePlainly(name, "old bytes");
        {
            // The writer goes out of scope without commit, and its destructor must discard the
            // staged file.
            BatchWriter writer;
            QCOMPARE(writer.stage(name, "new bytes"), QString());
        }
        QCOMPARE(contentsOf(name), QByteArray("old bytes"));
        QCOMPARE(entriesOf(folder.path()), QStringList{QStringLiteral("a.png")});
    }
};

ROWSHIFT_TEST_MAIN(AtomicFileTest)
#include "tst_atomicfile.moc"
