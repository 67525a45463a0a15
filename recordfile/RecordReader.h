#pragma once

#include "recordfile/StoredTime.h"
#include "store/Sqlite.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// One field of a record as the file holds it: the station writes Sr No and TimeAndDate
// as text and the temperatures as numbers, but other programs may have written anything.
struct FieldView {
    sqlite::Statement::Type type = sqlite::Statement::Type::Null;
    double number = 0;        // for Integer and Real
    std::int64_t integer = 0; // for Integer
    std::string_view text;    // for Text and Blob; valid until the next record is read

    bool isNull() const { return type == sqlite::Statement::Type::Null; }
    bool isNumber() const {
        return type == sqlite::Statement::Type::Integer || type == sqlite::Statement::Type::Real;
    }
};

// The records of table log in the order they were stored (by rowid), read one at a time
// on the reader's connection. What next() gives stays valid until the next call.
class RecordCursor {
public:
    static constexpr int channels = 8;

    RecordCursor(RecordCursor&&) = default;
    RecordCursor& operator=(RecordCursor&&) = default;

    // Moves to the next record; false after the last. Throws StoreFailure.
    bool next();

    std::int64_t rowid() const { return rowid_; }
    const FieldView& srNo() const { return srNo_; }
    const FieldView& timeAndDate() const { return timeAndDate_; }
    // TimeAndDate when it is in the stored form.
    const std::optional<StoredTime>& time() const { return time_; }
    const FieldView& temp(int channel) const { return temps_[std::size_t(channel)]; }
    // TimeMs, the record's time to the millisecond; nothing in a file that has no such field.
    const FieldView& timeMs() const { return timeMs_; }

private:
    friend class RecordReader;
    RecordCursor(sqlite::Statement statement, QString path);

    sqlite::Statement statement_;
    QString path_;
    std::int64_t rowid_ = 0;
    FieldView srNo_;
    FieldView timeAndDate_;
    std::optional<StoredTime> time_;
    std::array<FieldView, channels> temps_;
    FieldView timeMs_;
};

// A reader of the record file on a connection of its own that never writes: the station
// goes on appending meanwhile (the file is in write-ahead-log mode), and what is read is
// the file as it stood when the read began.
class RecordReader {
public:
    // Opens the file for reading and checks that it holds table log with its ten fields.
    // Throws StoreFailure naming the file and why it cannot be read.
    explicit RecordReader(const QString& path);

    const QString& path() const { return path_; }

    std::int64_t count();
    // What the file's tally of its records says, or nothing when it has none that reads.
    std::optional<std::int64_t> tally();
    // The tally, else the count: how many records a run will go through, for its progress.
    std::int64_t expectedCount();
    // The records with a rowid above afterRowid, in rowid order.
    RecordCursor records(std::int64_t afterRowid = 0);

    // Keeps one view of the file across several reads, so that a count and the records
    // read after it agree while the station appends. Inside another snapshot of the same
    // reader, it keeps that one's view.
    class Snapshot {
    public:
        explicit Snapshot(RecordReader& reader);
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;
        ~Snapshot();

    private:
        RecordReader& reader_;
        bool outermost_; // not inside another snapshot of the same reader
    };

    sqlite::Connection& connection() { return db_; }

    [[noreturn]] void fail(const sqlite::Error& error) const;

private:
    QString path_;
    sqlite::Connection db_;
    bool hasTimeMs_ = false;
};

// The names of the record fields and the sheet's column headers, in their order.
namespace recordfields {
inline constexpr std::array<const char*, 10> names = {
    "Sr No", "TimeAndDate", "Temp1", "Temp2", "Temp3", "Temp4", "Temp5", "Temp6", "Temp7", "Temp8"};
inline constexpr std::array<const char*, 10> headers = {"Sr No", "Time And Date", "Temp1", "Temp2",
                                                        "Temp3", "Temp4",         "Temp5", "Temp6",
                                                        "Temp7", "Temp8"};
} // namespace recordfields
