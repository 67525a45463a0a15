#include "recordfile/PartFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The note in each part folder of what its file is to become.
constexpr const char* destinationNote = "destination";
constexpr int randomLetters = 6; // the XXXXXX of the folder's template

QString reasonOf(int error) {
    return error == ENOSPC ? QStringLiteral("the disk is full")
                           : QString::fromLocal8Bit(std::strerror(error));
}

int renameNoReplace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

QString folderTemplate(const OutputTarget& target) {
    const QString folder = target.kind == OutputTarget::Kind::File
                               ? QFileInfo(target.path).absolutePath()
                               : QDir::tempPath();
    return QDir(folder).filePath(QLatin1String(PartFile::folderPrefix) +
                                 QString(randomLetters, u'X'));
}

// The part's name in its folder: "part" with the destination's extension, so that it
// never meets the note.
QString partName(const OutputTarget& target) {
    const QString suffix = QFileInfo(target.path).suffix();
    return suffix.isEmpty() ? QStringLiteral("part") : QStringLiteral("part.") + suffix;
}

bool writeAll(int descriptor, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

// A part folder of this user's, opened without following links; -1 when it is none.
int openPartFolder(const QString& path) {
    struct stat status {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid())
        return -1;
    return ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The leftovers of a folder, each with its folder opened and locked (the descriptors
// in `locks`, to be closed by the caller).
std::vector<PartFile::Leftover> findLeftovers(const QString& folder, std::vector<int>& locks) {
    std::vector<PartFile::Leftover> found;
    const QStringList names =
        QDir(folder).entryList({QLatin1String(PartFile::folderPrefix) + QStringLiteral("*")},
                               QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (name.size() != qsizetype(std::strlen(PartFile::folderPrefix)) + randomLetters)
            continue;
        const QString path = QDir(folder).filePath(name);
        const int descriptor = openPartFolder(path);
        if (descriptor < 0)
            continue;
        // A live run holds its folder's lock from before it writes its note until the
        // folder is gone: a folder with a note and no lock is a dead run's.
        QFile note(QDir(path).filePath(QLatin1String(destinationNote)));
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || !note.open(QIODevice::ReadOnly)) {
            ::close(descriptor);
            continue;
        }
        PartFile::Leftover leftover{path, QString::fromUtf8(note.readAll()), 0};
        QDirIterator files(path, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            files.next();
            leftover.bytes += files.fileInfo().size();
        }
        found.push_back(leftover);
        locks.push_back(descriptor);
    }
    return found;
}

} // namespace

PartFile::NoReplaceCalls& PartFile::noReplaceCalls() {
    static NoReplaceCalls calls{renameNoReplace, ::link};
    return calls;
}

PartFile::PartFile(const QString& destination)
    : target_(OutputTarget::of(destination)) {
    if (!target_.problem.isEmpty()) {
        reason_ = target_.problem;
        return;
    }
    folder_ = std::make_unique<QTemporaryDir>(folderTemplate(target_));
    if (!folder_->isValid()) {
        reason_ = folder_->errorString();
        return;
    }
    // Locked before the note is written, so that the folder is never one with a note
    // and without its lock while this run lives.
    lock_ =
        ::open(QFile::encodeName(folder_->path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_ >= 0 && ::flock(lock_, LOCK_SH) == 0) {
        QFile note(QDir(folder_->path()).filePath(QLatin1String(destinationNote)));
        if (note.open(QIODevice::WriteOnly))
            note.write(target_.kind == OutputTarget::Kind::StandardOutput
                           ? QByteArray("standard output")
                           : target_.path.toUtf8());
    }
    path_ = QDir(folder_->path()).filePath(partName(target_));
}

PartFile::~PartFile() {
    if (folder_)
        folder_->remove();
    if (lock_ >= 0)
        ::close(lock_);
}

QString PartFile::folderFor(const QString& destination) {
    return QFileInfo(folderTemplate(OutputTarget::of(destination))).absolutePath();
}

bool PartFile::commit(Replace replace) {
    if (target_.kind != OutputTarget::Kind::File) {
        if (replace == Replace::Never) {
            reason_ = QStringLiteral("a file of that name exists already");
            return false;
        }
        return copyInto();
    }
    const QByteArray from = QFile::encodeName(path_);
    const QByteArray to = QFile::encodeName(target_.path);
    if (replace == Replace::Never)
        return moveNoReplace(from, to);
    if (std::rename(from.constData(), to.constData()) != 0) {
        reason_ = reasonOf(errno);
        return false;
    }
    return true;
}

bool PartFile::moveNoReplace(const QByteArray& from, const QByteArray& to) {
    const NoReplaceCalls& calls = noReplaceCalls();
    const auto failed = [this](int error) {
        reason_ = error == EEXIST ? QStringLiteral("a file of that name exists already")
                                  : reasonOf(error);
        return false;
    };
    if (calls.renameNoReplace(from.constData(), to.constData()) == 0)
        return true;
    if (!unsupported(errno))
        return failed(errno);
    if (calls.link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData()); // else it goes with the folder
        return true;
    }
    if (!unsupported(errno) && errno != EPERM)
        return failed(errno);
    // No hard links either: take the name with an empty file of our own, then replace it.
    const int placeholder =
        ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (placeholder < 0)
        return failed(errno);
    struct stat ours {};
    ::fstat(placeholder, &ours);
    ::close(placeholder);
    if (std::rename(from.constData(), to.constData()) == 0)
        return true;
    const int error = errno;
    struct stat there {};
    if (::lstat(to.constData(), &there) == 0 && there.st_dev == ours.st_dev &&
        there.st_ino == ours.st_ino)
        ::unlink(to.constData());
    return failed(error);
}

bool PartFile::copyInto() {
    const QByteArray from = QFile::encodeName(path_);
    const int source = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        reason_ = reasonOf(errno);
        return false;
    }
    int sink = STDOUT_FILENO;
    if (target_.kind == OutputTarget::Kind::StandardOutput) {
        std::fflush(stdout);
    } else {
        sink = ::open(QFile::encodeName(target_.path).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (sink < 0) {
            reason_ = reasonOf(errno);
            ::close(source);
            return false;
        }
    }
    std::vector<char> buffer(1 << 20);
    bool copied = true;
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        if (!writeAll(sink, buffer.data(), std::size_t(got))) {
            copied = false;
            break;
        }
    }
    if (!copied)
        reason_ = reasonOf(errno);
    ::close(source);
    if (sink != STDOUT_FILENO)
        ::close(sink);
    return copied;
}

std::vector<PartFile::Leftover> PartFile::leftovers(const QString& folder) {
    std::vector<int> locks;
    std::vector<Leftover> found = findLeftovers(folder, locks);
    for (const int descriptor : locks)
        ::close(descriptor);
    return found;
}

std::vector<PartFile::Leftover> PartFile::removeLeftovers(const QString& folder) {
    std::vector<int> locks;
    const std::vector<Leftover> found = findLeftovers(folder, locks);
    std::vector<Leftover> removed;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (QDir(found[i].folder).removeRecursively())
            removed.push_back(found[i]);
        ::close(locks[i]);
    }
    return removed;
}
