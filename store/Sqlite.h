#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;

namespace sqlite {

// A failed SQLite call; what() is a plain-language reason for the operator.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& reason, int code = 0)
        : std::runtime_error(reason.toStdString())
        , code_(code) {}
    QString reason() const { return QString::fromUtf8(what()); }
    // SQLite's primary result code, such as SQLITE_BUSY; 0 when SQLite gave none.
    int code() const { return code_; }
    // Another connection holds the lock this call needed: it may succeed later.
    bool locked() const;
    // The disk, or the size the file may reach, is full.
    bool full() const;

private:
    int code_ = 0;
};

// A column value as SQLite holds it: NULL, INTEGER, REAL or TEXT (BLOBs come back as text).
using Value = std::variant<std::monostate, std::int64_t, double, QString>;

class Statement;

// One open connection to a database file, closed when destroyed.
class Connection {
public:
    // ReadOnly never writes the database; in WAL mode it reads beside a writer.
    enum class Mode { ReadOnly, ReadWrite, ReadWriteCreate };

    // Throws Error when the file cannot be opened in the mode asked for.
    Connection(const QString& path, Mode mode);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs statements that take no values and return no rows we need.
    void execute(const char* sql);
    Statement prepare(const char* sql);

    void setBusyTimeout(int milliseconds);
    // SQLite opens a write-protected file read-only without saying so.
    bool readOnly() const;
    // The rowid of the last row this connection inserted.
    std::int64_t lastInsertRowid() const;
    // The file this connection has open is no longer the one at its path: it was removed,
    // renamed or replaced.
    bool hasMoved() const;
    // From now on, closing leaves the write-ahead log and its index where they are, even
    // when this was the last connection to the file. (SQLite already does so by itself
    // once the file has moved.)
    void keepLogFiles();

    sqlite3* handle() const { return db_; }

private:
    friend class Transaction;
    // A transaction's BEGIN and COMMIT, prepared once: parsing them again for every record
    // cost more than the record's insert.
    Statement& kept(std::unique_ptr<Statement>& statement, const char* sql);

    sqlite3* db_ = nullptr;
    std::unique_ptr<Statement> begin_;
    std::unique_ptr<Statement> commit_;
};

// A prepared statement, finalized when destroyed. Values are bound by position from 1;
// columns are read by position from 0.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    void bind(int index, const QString& text);
    void bind(int index, double number);
    void bind(int index, std::int64_t number);
    void bindBlob(int index, std::string_view bytes);

    // Advances to the next row; false when the statement is done.
    bool step();
    // Runs a statement that returns no row.
    void run();
    // Makes the statement ready to run again and ends the read it holds open; bindings stay.
    void reset() noexcept;

    Value value(int column) const;
    std::int64_t integer(int column) const;
    QString text(int column) const;

    // Column access without a copy, for reading millions of rows: the type SQLite holds,
    // the number, and the text's UTF-8 bytes (valid until the next step or reset).
    enum class Type { Null, Integer, Real, Text, Blob };
    Type type(int column) const;
    double real(int column) const;
    std::string_view utf8(int column) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* statement);
    [[noreturn]] void fail(int code) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

// Resets a statement when the scope that used it ends, so no read stays open between uses.
class ResetOnExit {
public:
    explicit ResetOnExit(Statement& statement)
        : statement_(statement) {}
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;
    ~ResetOnExit() { statement_.reset(); }

private:
    Statement& statement_;
};

// Copies a whole database from one connection into another a few pages at a time, so that
// a large copy never holds up the thread that drives it for long. Changes the source
// connection makes between steps join the copy. The source must stay open until the copy
// is destroyed.
class Backup {
public:
    Backup(Connection& destination, Connection& source);
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;
    ~Backup();

    // Copies up to `pages` more pages; true once the copy is complete and committed.
    // Throws Error; the copy is then incomplete, and may be stepped again if the error
    // was a lock.
    bool step(int pages);
    // The pages of the source, and how many of them are still to copy, as of the last step.
    int pageCount() const;
    int remaining() const;

private:
    sqlite3* destination_ = nullptr;
    sqlite3_backup* backup_ = nullptr;
};

// Runs a group of statements as one transaction; rolled back unless commit() is reached.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Connection& connection_;
    bool done_ = false;
};

} // namespace sqlite
