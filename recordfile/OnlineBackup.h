#pragma once

#include "recordfile/Progress.h"
#include "store/Sqlite.h"

#include <QString>
#include <cstdint>
#include <optional>

// A copy of a database through SQLite's online backup API into a new file, taken from
// one view of the source: a writer appending meanwhile neither waits for it nor makes it
// start over. The copy is a file of its own (no write-ahead log beside it), checked by
// SQLite's quick check, and appears under its name only when complete.
class OnlineBackup {
public:
    // Copies the source connection's main database to path, which must not exist.
    // Returns the records of table log in the copy, or nothing when the progress asked to
    // stop (then no file is left). Throws WriteFailure.
    static std::optional<std::int64_t> copy(sqlite::Connection& source, const QString& path,
                                            Progress* progress = nullptr);
};
