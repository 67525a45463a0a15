#pragma once

#include <QString>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Reads a CSV file record by record: RFC 4180 (quoted fields with doubled quotes, which
// may hold commas and line breaks), with lines ended by CR LF, as export writes them, LF
// alone, as mdb-export does, or CR alone, as old Macintosh programs did. A UTF-8 byte order mark at
// the start is skipped.
class CsvReader {
public:
    // Throws InputFailure when the file cannot be opened.
    explicit CsvReader(const QString& path);
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;
    ~CsvReader();

    // The next record's fields; false at the end of the file. Throws InputFailure when
    // reading fails.
    bool next(std::vector<std::string>& fields);
    // The line the record last read began on, counted from 1.
    std::int64_t line() const { return recordLine_; }
    // Whether that record ended inside a quoted field (at the end of the file).
    bool unclosedQuote() const { return unclosedQuote_; }
    std::int64_t bytesRead() const { return bytesRead_; }

    const QString& path() const { return path_; }

private:
    int get();
    int peek();

    QString path_;
    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    std::size_t at_ = 0;
    std::size_t size_ = 0;
    std::int64_t bytesRead_ = 0;
    std::int64_t currentLine_ = 1;
    std::int64_t recordLine_ = 0;
    bool unclosedQuote_ = false;
};
