#pragma once

#include "recordfile/Progress.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// Checks a record file without changing it: SQLite's integrity check, the schema the
// station relies on (table log with its ten fields, the tally with its triggers), the
// tally against the count, the serial numbers in sequence, the times in the stored form
// and in order, and the temperatures as numbers. Records are counted from 1 in the
// order they were stored, as the rows of the station's grid.
struct CheckReport {
    // Each finding one line, "what: how it fails". Empty when every check holds.
    QStringList findings;
    std::int64_t records = 0;
    bool cancelled = false;

    // Findings of one kind beyond this many are summed up in one line.
    static constexpr int shownPerKind = 20;

    static CheckReport run(const QString& path, Progress* progress = nullptr);
};
