#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace rowshift {

// Writes a series of files durably at a fraction of the cost of syncing each
// one on its own, as writeFileAtomically does: each file is written to a
// temporary file beside it and its write-back to the disk is started at
// once; the files staged so far are then confirmed together (commit): the
// data of every one is waited for, and only then does each get its name,
// and the folder is synced. So no file ever carries its final name before
// its data is on disk, the disk works while the next file is being made,
// and the journal is committed once for the group rather than once per
// file. A failure is still reported for the file it hit, leaves that file's
// old bytes (if any) in place and leaves no temporary file.
//
// One writer belongs to one thread; several threads use one each.
class BatchWriter {
public:
    BatchWriter() = default;
    ~BatchWriter(); // temporaries of files never committed are removed
    BatchWriter(const BatchWriter&) = delete;
    BatchWriter& operator=(const BatchWriter&) = delete;

    // Writes bytes as the next version of fileName (used exactly as given;
    // only regular files are replaced, as by writeFileAtomically). The file
    // gets its name at the next commit. Returns an empty string, or a
    // message naming fileName, in which case nothing of it is left.
    [[nodiscard]] QString stage(const QString& fileName, const QByteArray& bytes);

    // The same for an output written piece by piece (a TIFF page by page):
    // `write` writes it through the descriptor of the new file, opened for
    // reading and writing at offset 0, which it may seek in and must not
    // close (it may close a dup() of it), and returns an empty string, or
    // why it could not (the message is then passed on as it is).
    using Writer = std::function<QString(int descriptor)>;
    [[nodiscard]] QString stage(const QString& fileName, const Writer& write);

    std::size_t stagedCount() const { return m_staged.size(); }
    // The bytes of the files staged since the last commit.
    std::uint64_t stagedBytes() const { return m_stagedBytes; }

    // Puts every staged file in place once its data is on disk. Returns one
    // entry per file staged since the last commit, in the order staged:
    // empty when the file is in place, else a message naming it.
    std::vector<QString> commit();

private:
    struct Staged {
        QString fileName;
        QByteArray temporaryPath; // in the file system's encoding
        int descriptor = -1;
    };

    // Creates the temporary file for fileName; on failure its message.
    QString open(const QString& fileName, Staged& staged);
    void startWriteBack(const Staged& staged);
    int waitForData(Staged& staged); // and closes it; 0 or the system's error

    std::vector<Staged> m_staged;
    std::uint64_t m_stagedBytes = 0;
};

// Files per group that apply confirms at once: enough that the wait for
// the disk and the journal commit are shared widely, few enough that
// progress is reported steadily and few descriptors are held open. Large
// files are confirmed sooner: once a group holds BatchGroupBytes.
constexpr std::size_t BatchGroupSize = 32;
constexpr std::uint64_t BatchGroupBytes = std::uint64_t(256) << 20;

} // namespace rowshift
