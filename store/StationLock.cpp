#include "store/StationLock.h"

#include "store/LogStore.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct FileKey {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileKey&) const = default;
};

// The descriptors this process keeps on each file it has locked or looked at, one for a
// station's mark and one for a tool's, so that the two are separate open file
// descriptions whose locks meet as two programs' would. They are closed only once the
// file is removed (see the class comment).
struct Descriptors {
    int station = -1;
    int tool = -1;
    int stationMarks = 0; // marks of this process's stores on the file
    int toolLocks = 0;    // imports of this process writing into it
};

std::mutex guard;
std::map<FileKey, Descriptors> descriptors;
std::vector<int> spare; // opened for a path that changed meanwhile; kept open as well

// Lets go of a file that no folder holds any more and that nothing of this process marks
// or locks: its descriptors alone would keep its blocks from being freed while the station
// runs, and no other program can open it now to meet the locks that closing them drops.
// Call with the guard held.
void forgetIfRemoved(std::map<FileKey, Descriptors>::iterator entry) {
    const Descriptors& held = entry->second;
    if (held.stationMarks > 0 || held.toolLocks > 0)
        return;
    const int descriptor = held.station >= 0 ? held.station : held.tool;
    struct stat status {};
    if (descriptor >= 0 && (::fstat(descriptor, &status) != 0 || status.st_nlink > 0))
        return;
    for (const int open : {held.station, held.tool})
        if (open >= 0)
            ::close(open);
    descriptors.erase(entry);
}

void forgetRemovedFiles() {
    for (auto entry = descriptors.begin(); entry != descriptors.end();)
        forgetIfRemoved(entry++);
}

enum class Slot { Station, Tool };

// The descriptor of `slot` on the regular file at path, with its key; -1 when there is
// none to be had. Call with the guard held.
int descriptorFor(const QString& path, Slot slot, FileKey& key) {
    forgetRemovedFiles();
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    key = {status.st_dev, status.st_ino};
    int& known = slot == Slot::Station ? descriptors[key].station : descriptors[key].tool;
    if (known >= 0)
        return known;
    // A tool's exclusive lock needs the file open for writing; looking needs reading only.
    int opened = ::open(name.constData(), (slot == Slot::Tool ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (opened < 0 && slot == Slot::Tool)
        opened = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (opened < 0 || ::fstat(opened, &status) != 0) {
        if (opened >= 0)
            spare.push_back(opened);
        return -1;
    }
    const FileKey found{status.st_dev, status.st_ino};
    if (found != key) {
        // The path now leads to another file: that one is the file at path.
        key = found;
        int& other = slot == Slot::Station ? descriptors[key].station : descriptors[key].tool;
        if (other >= 0) {
            spare.push_back(opened);
            return other;
        }
        other = opened;
        return opened;
    }
    known = opened;
    return opened;
}

enum class Outcome { Done, Held, Unsupported };

Outcome setLock(int descriptor, short type, std::int64_t start, std::int64_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(start);
    lock.l_len = off_t(length);
    if (::fcntl(descriptor, F_OFD_SETLK, &lock) == 0)
        return Outcome::Done;
    return errno == EAGAIN || errno == EACCES ? Outcome::Held : Outcome::Unsupported;
}

std::optional<LockHolder> lookAt(int descriptor) {
    constexpr StationLock::Bytes bytes = StationLock::stationBytes;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(bytes.first);
    lock.l_len = off_t(bytes.count);
    if (::fcntl(descriptor, F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK)
        return std::nullopt;
    if (lock.l_type == F_WRLCK)
        return LockHolder{LockHolder::Kind::Import, 0};
    return LockHolder{LockHolder::Kind::Station, std::int64_t(lock.l_start) - bytes.first};
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

QString LockHolder::text() const {
    if (kind == Kind::Import)
        return QStringLiteral("calvenor-log import is writing into it");
    return QStringLiteral("a running station (process %1) has it open as its log").arg(pid);
}

StationLock::StationLock(int descriptor, Role role, std::int64_t start, std::int64_t length)
    : descriptor_(descriptor)
    , role_(role)
    , start_(start)
    , length_(length) {}

StationLock::~StationLock() {
    if (descriptor_ < 0)
        return;
    const std::lock_guard<std::mutex> lock(guard);
    struct stat status {};
    const auto entry = ::fstat(descriptor_, &status) == 0
                           ? descriptors.find({status.st_dev, status.st_ino})
                           : descriptors.end();
    if (entry != descriptors.end()) {
        int& holds = role_ == Role::Station ? entry->second.stationMarks : entry->second.toolLocks;
        if (--holds > 0)
            return;
    }
    setLock(descriptor_, F_UNLCK, start_, length_);
    if (entry != descriptors.end())
        forgetIfRemoved(entry);
}

std::unique_ptr<StationLock> StationLock::forStation(const QString& path) {
    const std::lock_guard<std::mutex> lock(guard);
    FileKey key{};
    const int descriptor = descriptorFor(path, Slot::Station, key);
    if (descriptor < 0)
        return nullptr;
    Descriptors& held = descriptors[key];
    const std::int64_t byte = stationBytes.first + std::int64_t(::getpid());
    if (held.stationMarks == 0) {
        switch (setLock(descriptor, F_RDLCK, byte, 1)) {
        case Outcome::Done:
            break;
        case Outcome::Held:
            throw StoreLocked(QStringLiteral("The record file %1 is locked by calvenor-log "
                                             "import, which is adding records to it.")
                                  .arg(shown(path)));
        case Outcome::Unsupported:
            return nullptr;
        }
    }
    ++held.stationMarks;
    return std::unique_ptr<StationLock>(new StationLock(descriptor, Role::Station, byte, 1));
}

std::unique_ptr<StationLock> StationLock::forImport(const QString& path,
                                                    std::optional<LockHolder>& heldBy) {
    heldBy.reset();
    const std::lock_guard<std::mutex> lock(guard);
    FileKey key{};
    const int descriptor = descriptorFor(path, Slot::Tool, key);
    const auto unlocked = [] {
        return std::unique_ptr<StationLock>(new StationLock(-1, Role::Tool, 0, 0));
    };
    if (descriptor < 0)
        return unlocked();
    // A holder may let go between the attempt and the look: then try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (setLock(descriptor, F_WRLCK, stationBytes.first, stationBytes.count)) {
        case Outcome::Done:
            ++descriptors[key].toolLocks;
            return std::unique_ptr<StationLock>(
                new StationLock(descriptor, Role::Tool, stationBytes.first, stationBytes.count));
        case Outcome::Unsupported:
            return unlocked();
        case Outcome::Held:
            heldBy = lookAt(descriptor);
            if (heldBy)
                return nullptr;
        }
    }
    heldBy = LockHolder{LockHolder::Kind::Import, 0};
    return nullptr;
}

std::optional<LockHolder> StationLock::holder(const QString& path) {
    const std::lock_guard<std::mutex> lock(guard);
    FileKey key{};
    const int descriptor = descriptorFor(path, Slot::Tool, key);
    return descriptor < 0 ? std::nullopt : lookAt(descriptor);
}
