#pragma once

#include "recordfile/Progress.h"

#include <QString>
#include <cstdint>

// Removes the records from before a moment, after a backup of the whole file, while the
// station may go on appending: the backup is one consistent copy taken through SQLite's
// online backup API, and the records go in short transactions of at most `batch`
// records each, with a pause after each (WriterPause), so the station's appends go on
// between them. Records whose TimeAndDate is not a date and time are kept.
//
// Records that remote logging has still to publish (the broker has not acknowledged
// them) are not removed unless Unsent::Remove says so: a prune that would remove some
// does nothing and says how many (unsentBefore), and one that meets some appended
// meanwhile keeps them (unsentKept).
struct PruneResult {
    std::int64_t unsentBefore = 0; // refused: this many records to remove wait for the broker
    std::int64_t backedUp = 0;     // records in the backup
    bool backupComplete = false;   // the backup is written; else no file was left
    std::int64_t removed = 0;
    std::int64_t unsentRemoved = 0; // of them, records that were never published
    std::int64_t unsentKept = 0;    // records from before the moment kept for the broker
    std::int64_t kept = 0;          // records left when the prune ended
    bool cancelled = false;         // the progress asked to stop: some records may already be gone
};

class Prune {
public:
    static constexpr int defaultBatch = 1000;
    enum class Unsent { Keep, Remove };

    // Throws StoreFailure (the record file) or WriteFailure (the backup, which must not
    // exist yet); a failed backup leaves no file and removes nothing.
    static PruneResult run(const QString& path, std::int64_t before, const QString& backupPath,
                           Progress* backupProgress = nullptr, Progress* removalProgress = nullptr,
                           int batch = defaultBatch, Unsent unsent = Unsent::Keep);
};
