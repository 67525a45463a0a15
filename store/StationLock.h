#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

// Who holds a record file through its StationLock.
struct LockHolder {
    enum class Kind { Station, Import };
    Kind kind = Kind::Station;
    std::int64_t pid = 0; // the station's process, for Kind::Station

    // "a running station (process 4711) has it open as its log", or the like.
    QString text() const;
};

// Which running station has a record file open as its log, kept on the file itself so
// that every program, whatever path it names the file by, finds it.
//
// A station holds a shared open-file-description lock on one byte of the file while it
// logs there, the byte stationBytes.first + its process id; an import holds an exclusive
// lock on all of those bytes while it writes. So a station cannot start logging into a
// file an import is writing (it waits, as for any other lock), an import cannot start
// while a station logs, and the holder's byte names its process. The bytes lie far beyond
// the ones SQLite locks (from 1 GiB on, 512 of them), so the two kinds of locks never meet,
// and the file's contents are never touched.
//
// The descriptors these locks are taken on stay open while the file is there: closing any
// descriptor of a file drops the POSIX locks that SQLite's connections of this process
// hold on it. Unlocking leaves the descriptor open, to be used again; a file removed from
// its folder is let go once nothing of this process marks or locks it.
class StationLock {
public:
    struct Bytes {
        std::int64_t first;
        std::int64_t count; // above every process id Linux gives (4,194,304 at most)
    };
    static constexpr Bytes stationBytes{0x70000000, 1 << 22};

    StationLock(const StationLock&) = delete;
    StationLock& operator=(const StationLock&) = delete;
    ~StationLock();

    // The station marks the file at path as its log. Throws StoreLocked while an import
    // writes into it. Where the file system takes no such locks, the mark is left out.
    static std::unique_ptr<StationLock> forStation(const QString& path);
    // An import keeps every station out of the file at path while it writes. Returns
    // nothing, and sets heldBy, when a station logs there or another import writes.
    static std::unique_ptr<StationLock> forImport(const QString& path,
                                                  std::optional<LockHolder>& heldBy);
    // Who holds the file at path: a station logging into it, an import, or nobody (also
    // when path is no regular file).
    static std::optional<LockHolder> holder(const QString& path);

private:
    enum class Role { Station, Tool };
    StationLock(int descriptor, Role role, std::int64_t start, std::int64_t length);

    int descriptor_;
    Role role_;
    std::int64_t start_;
    std::int64_t length_;
};
