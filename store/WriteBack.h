#pragma once

#include "store/Sqlite.h"
#include "store/StoreFile.h"

#include <QString>
#include <memory>

// Writes the records of a record file that is no longer at its path (removed, or replaced
// by another file, while the station had it open) back to disk from the connection that
// still has it open. The copy goes into a new file beside the path, a few pages at a time,
// and appends made through that connection meanwhile join it. Once the copy is complete it
// takes the path, when the path is free, or else a name beside it that says what it holds:
// a file that now stands at the path is never written into.
class WriteBack {
public:
    // Starts the copy of `source`, whose file was at `path` and had the identity `ours`.
    // Throws sqlite::Error when the new file cannot be made.
    WriteBack(sqlite::Connection& source, const QString& path, const FileIdentity& ours);
    WriteBack(const WriteBack&) = delete;
    WriteBack& operator=(const WriteBack&) = delete;
    // An unfinished or unplaced copy is removed.
    ~WriteBack();

    // Copies up to `pages` more pages; true once the copy is complete. Throws
    // sqlite::Error; a copy held up by a lock may be stepped again.
    bool step(int pages);
    // Puts the complete copy in place and returns its path. Throws sqlite::Error when it
    // cannot be put anywhere.
    QString place();

    // The name beside `path` for records kept when another file took their place:
    // "brel.mdb" becomes "brel-kept-20260305-140307.mdb".
    static QString keptName(const QString& path);

private:
    QString path_;
    FileIdentity ours_;
    QString copyPath_;
    std::unique_ptr<sqlite::Connection> copy_;
    std::unique_ptr<sqlite::Backup> backup_;
};
