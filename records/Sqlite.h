#pragma once

#include <QString>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

// A failed SQLite call; what() is a plain-language reason for the operator.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& reason)
        : std::runtime_error(reason.toStdString()) {}
    QString reason() const { return QString::fromUtf8(what()); }
};

// A column value as SQLite holds it: NULL, INTEGER, REAL or TEXT (BLOBs come back as text).
using Value = std::variant<std::monostate, std::int64_t, double, QString>;

class Statement;

// One open connection to a database file, closed when destroyed.
class Connection {
public:
    enum class Mode { ReadWrite, ReadWriteCreate };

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

    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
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
    // Reads that allocate nothing, for code that reads many rows at a time: a number
    // column as a double (NaN for NULL and text), and the bytes of a text or BLOB
    // column, valid until the next step or reset.
    double number(int column) const;
    std::string_view bytes(int column) const;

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
