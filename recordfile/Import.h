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
// Every row is read and checked before anything is written. A row that cannot be read
// (wrong number of fields, a serial number that is not digits, a date that is not one,
// a temperature that is not a number) is a bad row, reported with its line: then
// nothing is imported, unless bad rows are to be skipped. The rows go in short
// transactions with a pause after each (WriterPause), so a station running meanwhile goes
// on appending; a write that fails
// removes again what this import had added.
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
    };
    static constexpr int shownBad = 100;
    static constexpr int batch = 1000;

    // Throws InputFailure (the CSV cannot be read, or its header names no record
    // fields) or StoreFailure (the record file, which is created when missing).
    static Result run(const QString& storePath, const QString& csvPath, const Options& options,
                      const LocalTime& local, Progress* progress = nullptr);
};
