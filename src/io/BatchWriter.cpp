#include "io/BatchWriter.h"

#include "io/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace rowshift {

namespace {

QString shown(const QString& fileName) {
    return QDir::toNativeSeparators(fileName);
}

QString systemReason(int error) {
    return qt_error_string(error);
}

QString writeFailure(const QString& fileName, const QString& reason) {
    return QStringLiteral("Could not write \"%1\": %2. The old file, if any, is unchanged.")
        .arg(shown(fileName), reason);
}

// The whole of bytes written to descriptor; 0 or the system's error.
int writeAll(int descriptor, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t count = ::write(descriptor, data, std::size_t(size));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno;
        if (count == 0)
            return EIO;
        // A write cut short (file-size limit, full disk) reports no error of
        // its own; the next one gives the reason.
        data += count;
        size -= count;
    }
    return 0;
}

int dataSync(int descriptor) {
    int result;
    do
        result = ::fdatasync(descriptor);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// Makes the names in folder durable; 0 or the system's error.
int syncFolder(const QByteArray& folder) {
    const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    int error = ::fsync(descriptor) == 0 ? 0 : errno;
    // Some file systems cannot sync a folder, and say so; nothing is lost.
    if (error == EINVAL || error == EROFS)
        error = 0;
    ::close(descriptor);
    return error;
}

} // namespace

BatchWriter::~BatchWriter() {
    for (Staged& staged : m_staged) {
        ::close(staged.descriptor);
        ::unlink(staged.temporaryPath.constData());
    }
}

QString BatchWriter::open(const QString& fileName, Staged& staged) {
    if (QString problem = unreplaceableTarget(fileName); !problem.isEmpty())
        return problem;
    const QByteArray targetPath = QFile::encodeName(fileName);
    // Replacing a file one may not write to is refused, as it is in the
    // window's saves.
    if (::faccessat(AT_FDCWD, targetPath.constData(), F_OK, AT_EACCESS) == 0 &&
        ::faccessat(AT_FDCWD, targetPath.constData(), W_OK, AT_EACCESS) != 0)
        return QStringLiteral("Could not create \"%1\": the existing file is not writable.")
            .arg(shown(fileName));
    const QFileInfo target(fileName);
    // Hidden and beside the file, so that the rename stays in one file system.
    const QString prefix = target.absolutePath() + QStringLiteral("/.") + target.fileName();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate =
            prefix + QStringLiteral(".%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                               QLatin1Char('0'));
        const QByteArray path = QFile::encodeName(candidate);
        // Mode 0666 less the umask, as any new file; an existing file's
        // permissions are carried over below.
        const int descriptor =
            ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno == EEXIST)
            continue;
        if (descriptor < 0)
            return QStringLiteral("Could not create \"%1\": %2.")
                .arg(shown(fileName), systemReason(errno));
        struct stat existing {};
        if (::stat(targetPath.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
            (void)::fchmod(descriptor, existing.st_mode & 07777);
        staged = Staged{fileName, path, descriptor};
        return {};
    }
    return QStringLiteral("Could not create \"%1\": no free name for a temporary file.")
        .arg(shown(fileName));
}

void BatchWriter::startWriteBack(const Staged& staged) {
#ifdef __linux__
    // Only asks the kernel to start writing; errors show in the wait at
    // commit, which is where they are reported.
    (void)::sync_file_range(staged.descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)staged;
#endif
}

QString BatchWriter::stage(const QString& fileName, const QByteArray& bytes) {
    Staged staged;
    if (QString problem = open(fileName, staged); !problem.isEmpty())
        return problem;
    if (const int error = writeAll(staged.descriptor, bytes.constData(), bytes.size())) {
        ::close(staged.descriptor);
        ::unlink(staged.temporaryPath.constData());
        return writeFailure(fileName, systemReason(error));
    }
    startWriteBack(staged);
    m_staged.push_back(std::move(staged));
    m_stagedBytes += std::uint64_t(bytes.size());
    return {};
}

QString BatchWriter::stage(const QString& fileName, const Writer& write) {
    Staged staged;
    if (QString problem = open(fileName, staged); !problem.isEmpty())
        return problem;
    if (const QString problem = write(staged.descriptor); !problem.isEmpty()) {
        ::close(staged.descriptor);
        ::unlink(staged.temporaryPath.constData());
        return problem;
    }
    startWriteBack(staged);
    const off_t size = ::lseek(staged.descriptor, 0, SEEK_END);
    m_stagedBytes += size > 0 ? std::uint64_t(size) : 0;
    m_staged.push_back(std::move(staged));
    return {};
}

int BatchWriter::waitForData(Staged& staged) {
    int error = dataSync(staged.descriptor);
    // Some file systems report a failed write only when the file is closed.
    if (::close(staged.descriptor) != 0 && error == 0 && errno != EINTR)
        error = errno;
    staged.descriptor = -1;
    return error;
}

std::vector<QString> BatchWriter::commit() {
    std::vector<Staged> group;
    group.swap(m_staged);
    m_stagedBytes = 0;
    // Every file's write-back has been running since it was staged, so most
    // of the waiting is done by now, and the first wait commits the journal
    // for the whole group.
    std::vector<int> errors;
    errors.reserve(group.size());
    for (Staged& staged : group)
        errors.push_back(waitForData(staged));
    // Only data that is on disk gets its name.
    std::set<QByteArray> folders;
    for (std::size_t i = 0; i < group.size(); ++i) {
        const QByteArray target = QFile::encodeName(group[i].fileName);
        if (errors[i] == 0 && ::rename(group[i].temporaryPath.constData(), target.constData()) != 0)
            errors[i] = errno;
        if (errors[i] == 0)
            folders.insert(QFile::encodeName(QFileInfo(group[i].fileName).absolutePath()));
        else
            ::unlink(group[i].temporaryPath.constData());
    }
    std::vector<QString> problems;
    problems.reserve(group.size());
    for (std::size_t i = 0; i < group.size(); ++i)
        problems.push_back(
            errors[i] == 0 ? QString() : writeFailure(group[i].fileName, systemReason(errors[i])));
    // The new names reach the disk with their folder.
    for (const QByteArray& folder : folders) {
        const int error = syncFolder(folder);
        if (error == 0)
            continue;
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (problems[i].isEmpty() &&
                QFile::encodeName(QFileInfo(group[i].fileName).absolutePath()) == folder)
                problems[i] = QStringLiteral("\"%1\" was written, but its folder could not be "
                                             "synced: %2.")
                                  .arg(shown(group[i].fileName), systemReason(error));
        }
    }
    return problems;
}

} // namespace rowshift
