/*
 * Splits a file into CSV records one byte at a time, through a buffer that is refilled as needed.
 * peek looks at the next byte and does the refilling, get takes it, and next runs the quoting and
 * line rules on top of them. One byte of lookahead tells a doubled quote from a closing one and CR
 * LF from a lone CR, also where the pair lies across two buffers.
 */
#include "recordfile/CsvReader.h"

#include "recordfile/Failures.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace {

// Large enough that reading costs a call per 64 KiB, small enough to be taken from the
// allocator's pools rather than mapped afresh for every file.
constexpr std::size_t bufferSize = 64 << 10;

} // namespace

CsvReader::CsvReader(const QString& path)
    : path_(path)
    , buffer_(std::make_unique_for_overwrite<char[]>(bufferSize)) {
    // Binary mode, so that CR and LF reach next() as they stand in the file.
    file_ = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (file_ == nullptr)
        throw InputFailure(
            QStringLiteral("%1 cannot be read: %2.")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno))));
    if (peek() == 0xEF) {
        const std::size_t start = at_;
        // The size is checked first, as a file can end within these three bytes.
        if (size_ - start >= 3 && std::memcmp(buffer_.get() + start, "\xEF\xBB\xBF", 3) == 0)
            at_ += 3;
    }
}

CsvReader::~CsvReader() {
    if (file_ != nullptr)
        std::fclose(file_);
}

int CsvReader::peek() {
    // Both are 0 at the start, so the first call fills the buffer.
    if (at_ == size_) {
        size_ = std::fread(buffer_.get(), 1, bufferSize, file_);
        at_ = 0;
        // fread returns 0 at the end and on an error alike; ferror tells them apart.
        if (size_ == 0) {
            if (std::ferror(file_))
                throw InputFailure(QStringLiteral("%1 cannot be read: %2.")
                                       .arg(QDir::toNativeSeparators(path_),
                                            QString::fromLocal8Bit(std::strerror(errno))));
            return EOF;
        }
        // Counts whole buffers as they are filled, so it runs ahead of the records handed out.
        bytesRead_ += std::int64_t(size_);
    }
    // Without the cast, a byte 0xFF could read as -1 and be taken for EOF.
    return static_cast<unsigned char>(buffer_[at_]);
}

int CsvReader::get() {
    const int c = peek();
    if (c != EOF)
        ++at_;
    return c;
}

bool CsvReader::next(std::vector<std::string>& fields) {
    fields.clear();
    unclosedQuote_ = false;
    // A line end closing the last record leaves nothing here, so it adds no empty record.
    if (peek() == EOF)
        return false;
    // Taken before any line breaks inside the record are counted, so it names the line the record
    // begins on.
    recordLine_ = currentLine_;
    std::string field;
    bool quoted = false;    // inside a quoted field
    bool wasQuoted = false; // the field began with a quote
    for (;;) {
        const int c = get();
        if (c == EOF) {
            // The end of the file also ends a record without a line end; if a quote is still open,
            // the caller learns of it here.
            unclosedQuote_ = quoted;
            fields.push_back(std::move(field));
            return true;
        }
        // A line ends with LF, CR LF or a CR alone (as old Macintosh programs write).
        const bool lineEnd = c == '\n' || c == '\r';
        const bool crLf = c == '\r' && peek() == '\n';
        if (crLf)
            get();
        if (lineEnd)
            ++currentLine_;
        if (quoted) {
            if (c == '"') {
                // A doubled quote stands for one: "a""b" gives a"b. A single one closes the field,
                // and text up to the next comma is still added to it.
                if (peek() == '"') {
                    get();
                    field.push_back('"');
                } else {
                    quoted = false;
                }
            } else if (crLf) {
                // The LF has already been taken, so both characters are put back into the field.
                field.append("\r\n");
            } else {
                field.push_back(char(c));
            }
            continue;
        }
        // A quote opens a field only at its start; in 5"x it is ordinary text.
        if (c == '"' && field.empty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == ',') {
            fields.push_back(std::move(field));
            // A string that was moved from has no specified content, so it is cleared before
            // reuse.
            field.clear();
            wasQuoted = false;
        } else if (lineEnd) {
            fields.push_back(std::move(field));
            return true;
        } else {
            field.push_back(char(c));
        }
    }
}
