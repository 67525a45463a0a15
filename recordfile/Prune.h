#pragma once

#include "recordfile/Progress.h"

#include <QString>
#include <cstdint>

// Removes the records from before a moment, after a backup of the whole file, while the
// station may go on appending: the backup is one consistent copy taken through SQLite's
// online backup API, and the records go in short transactions of at most `batch`
// records each, with a pause after each (WriterPause), so the station's appends go on
// between them. Records whose TimeAndDate is not a date and time are kept.
struct PruneResult {
    std::int64_t backedUp = 0; // records in the backup
    std::int64_t removed = 0;
    std::int64_t kept = 0;  // records left when the prune ended
    bool cancelled = false; // the progress asked to stop: some records may already be gone
};

class Prune {
public:
    static constexpr int defaultBatch = 1000;

    // Throws StoreFailure (the record file) or WriteFailure (the backup, which must not
    // exist yet); a failed backup leaves no file and removes nothing.
    static PruneResult run(const QString& path, std::int64_t before, const QString& backupPath,
                           Progress* backupProgress = nullptr, Progress* removalProgress = nullptr,
                           int batch = defaultBatch);
};
