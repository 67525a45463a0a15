#pragma once

#include "recordfile/Progress.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// Checks a record file without changing it: SQLite's integrity check, the schema the
// station relies on (table log with its ten fields, the tally with its triggers), the
// tally against the count, the serial numbers in sequence, the times in the stored form
// and in order, and the temperatures as finite numbers (the rules of RecordRules).
// Records are counted from 1 in the order they were stored, as the rows of the station's
// grid. It also names what interrupted runs of the tool left beside the file (PartFile).
//
// A file with no schema at all is a new one: the station's first start had created it
// and not yet made its tables (they are made whenever the station opens it).
struct CheckReport {
    // Each finding one line, "what: how it fails". Empty when every check holds.
    QStringList findings;
    std::int64_t records = 0;
    bool newFile = false; // a new, empty record file, its tables still to be made
    bool cancelled = false;

    // Findings of one kind beyond this many are summed up in one line.
    static constexpr int shownPerKind = 20;

    static CheckReport run(const QString& path, Progress* progress = nullptr);
};
