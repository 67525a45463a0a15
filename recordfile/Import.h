#pragma once

#include "recordfile/LocalTime.h"
#include "recordfile/Progress.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// Appends the records of a CSV file to the record file. Two forms are read, told apart by
// nothing but their fields: the one mdb-export writes from an old Access log (header
// "Sr No","TimeAndDate","Temp1",..., dates like 12/22/26 13:45:10 in local time) and
// export's own (ISO 8601 times with their offset). Columns are found by their header
// names; others are ignored.
//
// Every row is read and checked before anything is written, by the rules check applies
// to stored records (RecordRules). A row that breaks them or cannot be read (wrong number
// of fields, a serial number that is not one, a date that is not one, a temperature that
// is not a finite number) is a bad row, reported with its line: then nothing is imported,
// unless bad rows are to be skipped.
//
// The records go in one transaction, so the file holds all of them or none, whatever
// ends the import. They never join the records that remote logging still has to publish
// (they are history, not live records). An import never runs beside a station that has
// the file open as its log (StationLock): that station numbers its records on from the
// count it read at its start, so any record added meanwhile could take a number it is
// about to give too. While an import writes, no station starts logging into the file.
class Import {
public:
    struct Options {
        bool renumber = false; // serial numbers after the existing records
        bool skipBad = false;  // import the good rows when some are bad
    };
    struct BadRow {
        std::int64_t line;
        QString problem;
    };
    struct Result {
        std::int64_t rows = 0;        // rows read, the header not counted
        std::int64_t imported = 0;    // records added
        std::vector<BadRow> bad;      // the first of them, at most shownBad
        std::int64_t badRows = 0;     // all of them
        std::int64_t firstSerial = 0; // with renumber: the first serial number given
        bool cancelled = false;       // the progress asked to stop: nothing was imported
    };
    static constexpr int shownBad = 100;

    // Throws InputFailure (the CSV cannot be read, or its header names no record
    // fields) or StoreFailure (the record file, which is created when missing, cannot be
    // written, or a station logs into it).
    static Result run(const QString& storePath, const QString& csvPath, const Options& options,
                      const LocalTime& local, Progress* progress = nullptr);
};
