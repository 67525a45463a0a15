#pragma once

#include <QString>
#include <cstdint>

// What a record file is, judged by reading its first bytes only, so that a file the
// station cannot use is recognised before SQLite (which opens anything) reads or writes
// it as a database. Inspecting the file while this process has it open leaves the locks
// of its connections as they are.
struct StoreFile {
    enum class Kind {
        Missing,      // nothing there yet: the station creates it
        Sqlite,       // an SQLite database, or an empty file, which SQLite takes as one
        AccessJet,    // a Microsoft Access database of the Jet engine (.mdb)
        AccessAce,    // a Microsoft Access database of the ACE engine (.accdb)
        Other,        // anything else
        NotAFile,     // a folder or device of that name
        DanglingLink, // a symbolic link whose target does not exist
        Unreadable,   // exists, but its first bytes cannot be read
    };

    Kind kind = Kind::Missing;
    QString problem; // why it cannot be read, for Unreadable; where it points, for DanglingLink

    static StoreFile inspect(const QString& path);
    // Why a file of this kind cannot serve as the record file; empty if it can.
    QString refusal() const;
};

// Which file a path leads to: its device and inode. Two paths, or one path at two moments,
// lead to the same file exactly when their identities are equal.
struct FileIdentity {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    static FileIdentity of(const QString& path);
    bool operator==(const FileIdentity&) const = default;
};

// A record file and the two files SQLite keeps beside it while it is open in write-ahead
// mode: the log (path + "-wal") and the log's index (path + "-shm").
struct StoreFileSet {
    FileIdentity file;
    FileIdentity log;
    FileIdentity index;

    static QString logPath(const QString& path) { return path + QStringLiteral("-wal"); }
    static QString indexPath(const QString& path) { return path + QStringLiteral("-shm"); }
    static StoreFileSet at(const QString& path);
};
