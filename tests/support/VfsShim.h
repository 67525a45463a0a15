#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// SQLite's unix VFS wrapped for tests and benchmarks. While a VfsShim lives it is SQLite's
// default VFS, so every connection the process opens from then on goes through it (the
// store's, the tools', plain SQLite's) without being told.
//
// It counts, per kind of file, what is written and synced, so that a test can ask how many
// pages a commit writes and how many syncs a record costs.
//
// It can also lose power. What is written to a file stays in memory until that file is
// synced, as in an operating system's page cache; the file on the disk holds only what was
// synced. A cut comes at a write chosen in advance, by its number or by what it writes:
// everything written to any file since that file's last sync is lost, and the write at
// which the power went reaches the disk torn (all of it but its last sector, and the first
// half of that). From then on every read, write, sync, lock and open fails, as on a machine
// that has gone dark, until restart() brings the power back once every file is closed.
//
// The write-ahead log's index (-shm) is shared memory that SQLite writes through a mapping,
// never through the VFS's writes: what a cut leaves of it does not matter, since SQLite
// rebuilds it from the log when the first connection opens the file again. Only its
// barriers are counted. Creating or removing a file takes effect at once and lasts. Only
// SQLite's calls go through the shim: what reads a file past SQLite (QFile, stat) sees the
// disk as a cut would leave it.
//
// One VfsShim at a time; it is used by several threads as SQLite is.
class VfsShim {
public:
    static constexpr const char* name = "calvenor-shim";
    static constexpr int sectorSize = 512;

    enum class Kind { Database, Wal, Journal, Index, Other };
    static constexpr int kindCount = 5;

    struct Counts {
        std::int64_t writes = 0;
        std::int64_t bytes = 0;
        // Writes of a sector or more: each database page and each page of a log frame is
        // written by a call of its own, its frame header or record number by another.
        std::int64_t pages = 0;
        std::int64_t syncs = 0;
        std::int64_t truncates = 0;
        std::int64_t barriers = 0; // of the index's shared memory
        std::int64_t largest = 0;  // the largest size a file of the kind reached, in bytes
    };

    // A write about to be made, as a cut's condition sees it.
    struct Write {
        Kind kind = Kind::Other;
        std::string path;
        std::int64_t offset = 0;
        int amount = 0;
        std::int64_t number = 0; // 1 for the first write since the cut was armed
    };

    // Registers the shim as SQLite's default VFS; connections opened before keep theirs.
    VfsShim();
    // Writes out whatever is held, as a machine that stays up does in the end, and gives
    // the default back to the unix VFS. Every file must be closed by then.
    ~VfsShim();
    VfsShim(const VfsShim&) = delete;
    VfsShim& operator=(const VfsShim&) = delete;

    Counts counts(Kind kind) const;
    void resetCounts();

    // The power goes at the number-th write from now (1: the next one).
    void cutAtWrite(std::int64_t number);
    // The power goes at the first write from now for which `when` holds. It runs inside
    // the VFS and must not call SQLite.
    void cutAt(std::function<bool(const Write&)> when);
    // The power goes now, between two writes.
    void cutNow();
    bool isCut() const;
    // The write at which the power went, when it went at one.
    std::optional<Write> cutWrite() const;
    // Bytes written and not yet synced, over all files.
    std::int64_t unsyncedBytes() const;
    // Files open through the shim.
    int openFiles() const;
    // The power comes back: files may be opened again and hold what the disk kept. False,
    // and nothing changes, while a file is still open.
    bool restart();
};

const char* kindName(VfsShim::Kind kind);
