/*
 * Wraps SQLite's C interface in objects that own their handles and throw Error when a call fails.
 * A Connection opens the file and prepares Statements, which are bound, stepped and reset; a
 * Transaction runs on two statements the Connection keeps, and a Backup copies one connection's
 * main database into another's in steps. Failures from a connection pass through errorOf, which
 * must read SQLite's error state before another call on that connection replaces it.
 */
#include "store/Sqlite.h"

#include <cstring>
#include <limits>
#include <sqlite3.h>
#include <utility>

namespace sqlite {

namespace {

// The operator-facing reason for a result code; SQLite's own message for the rest.
QString describe(int code, const char* message) {
    // The low byte is the primary code; the bits above it refine it. Extended code 778, a failed
    // write, gives 10, SQLITE_IOERR.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("another program keeps the file locked");
    case SQLITE_FULL:
        return QStringLiteral("the disk is full");
    case SQLITE_READONLY:
        return QStringLiteral("the file is read-only");
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("permission denied");
    case SQLITE_CANTOPEN:
        return QStringLiteral("the file cannot be opened");
    case SQLITE_NOTADB:
        return QStringLiteral("it is not an SQLite database");
    case SQLITE_CORRUPT:
        return QStringLiteral("the file is damaged");
    case SQLITE_IOERR:
        return QStringLiteral("reading or writing the file failed");
    default:
        return QString::fromUtf8(message);
    }
}

Error errorOf(sqlite3* db, int code) {
    const int systemError = db != nullptr ? sqlite3_system_errno(db) : 0;
    QString reason = describe(code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    const int primary = code & 0xff;
    // The system's error number is added for these two codes alone, as for others it may be left
    // over from an earlier call.
    if (systemError != 0 && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR))
        reason += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(systemError)));
    return Error(reason, primary);
}

} // namespace

bool Error::locked() const {
    return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED;
}

bool Error::full() const {
    return code_ == SQLITE_FULL;
}

Connection::Connection(const QString& path, Mode mode) {
    // Without SQLite's own mutex, a connection and its statements must not be used by two threads
    // at once.
    int flags = SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX;
    flags |= mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (mode == Mode::ReadWriteCreate)
        flags |= SQLITE_OPEN_CREATE;
    const int code = sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr);
    // A failed open usually still yields a handle, which carries the message and has to be closed.
    // The destructor does not run when a constructor throws, so both happen here, the message
    // first.
    if (code != SQLITE_OK) {
        const Error error = errorOf(db_, code);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw error;
    }
}

Connection::~Connection() {
    // The kept statements go before the handle is closed; a statement still alive would keep the
    // connection, and with it the file, open.
    begin_.reset();
    commit_.reset();
    sqlite3_close_v2(db_);
}

// Prepares the statement on first use and hands out the same one afterwards, so sql counts only on
// the first call for a given slot.
Statement& Connection::kept(std::unique_ptr<Statement>& statement, const char* sql) {
    if (!statement)
        statement = std::make_unique<Statement>(prepare(sql));
    return *statement;
}

void Connection::execute(const char* sql) {
    const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        throw errorOf(db_, code);
}

Statement Connection::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and run many times.
    const int code =
        sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (code != SQLITE_OK)
        throw errorOf(db_, code);
    return Statement(db_, statement);
}

void Connection::setBusyTimeout(int milliseconds) {
    sqlite3_busy_timeout(db_, milliseconds);
}

bool Connection::readOnly() const {
    return sqlite3_db_readonly(db_, "main") == 1;
}

std::int64_t Connection::lastInsertRowid() const {
    return sqlite3_last_insert_rowid(db_);
}

// False also when the query itself fails, so it means that no move is known, not that the file is
// certainly in place.
bool Connection::hasMoved() const {
    int moved = 0;
    return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved != 0;
}

// Without this, the last connection to close deletes the write-ahead log and its index beside the
// database.
void Connection::keepLogFiles() {
    int keep = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
}

Statement::Statement(sqlite3* db, sqlite3_stmt* statement)
    : db_(db)
    , statement_(statement) {}

// The source is left with null handles, which its destructor may finalize without effect.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr))
    , statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    // Assigning a statement to itself would otherwise finalize the very handle it is about to
    // keep.
    if (this != &other) {
        sqlite3_finalize(statement_);
        db_ = std::exchange(other.db_, nullptr);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

void Statement::fail(int code) const {
    throw errorOf(db_, code);
}

void Statement::bind(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is gone when this returns. The
    // length is in bytes, not characters.
    const int code =
        sqlite3_bind_text(statement_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
        fail(code);
}

void Statement::bind(int index, double number) {
    const int code = sqlite3_bind_double(statement_, index, number);
    if (code != SQLITE_OK)
        fail(code);
}

void Statement::bind(int index, std::int64_t number) {
    const int code = sqlite3_bind_int64(statement_, index, number);
    if (code != SQLITE_OK)
        fail(code);
}

// The bytes are copied, so the caller may release them afterwards. A view with a null data pointer
// binds NULL, not an empty blob.
void Statement::bindBlob(int index, std::string_view bytes) {
    const int code =
        sqlite3_bind_blob(statement_, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
        fail(code);
}

// True while there is a row to read, false at the end. After false the statement is not reset
// here, and SQLite refuses new bindings until it is.
bool Statement::step() {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    // The error belongs to this run; resetting here keeps the statement usable.
    const Error error = errorOf(db_, code);
    sqlite3_reset(statement_);
    throw error;
}

void Statement::run() {
    // Declared before the loop so that it covers the way out by an exception too. Rows the
    // statement yields are dropped.
    ResetOnExit resetAfterwards(*this);
    while (step()) {
    }
}

void Statement::reset() noexcept {
    sqlite3_reset(statement_);
}

Value Statement::value(int column) const {
    switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_NULL:
        return std::monostate{};
    case SQLITE_INTEGER:
        return std::int64_t(sqlite3_column_int64(statement_, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement_, column);
    // Blobs land here as well and are read as text; type() tells the two apart.
    default:
        return text(column);
    }
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

QString Statement::text(int column) const {
    // The text is fetched before its length, because fetching may convert the value and the length
    // has to be that of the UTF-8 result. NULL gives an empty string.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(statement_, column));
}

Backup::Backup(Connection& destination, Connection& source)
    : destination_(destination.handle()) {
    backup_ = sqlite3_backup_init(destination_, "main", source.handle(), "main");
    // SQLite records a failed start on the destination connection, not on the source.
    if (backup_ == nullptr)
        throw errorOf(destination_, sqlite3_errcode(destination_));
}

Backup::~Backup() {
    // Finishing before the copy is complete rolls back what was written to the destination.
    sqlite3_backup_finish(backup_);
}

int Backup::pageCount() const {
    return sqlite3_backup_pagecount(backup_);
}

// As of the last step: before the first one this is 0 too, so 0 alone does not show that the copy
// is complete.
int Backup::remaining() const {
    return sqlite3_backup_remaining(backup_);
}

// True once the copy is complete, false while pages remain; a negative count copies all the rest.
// After an error for which locked() is true, the same backup can be stepped again.
bool Backup::step(int pages) {
    const int code = sqlite3_backup_step(backup_, pages);
    if (code == SQLITE_DONE)
        return true;
    if (code == SQLITE_OK)
        return false;
    throw Error(describe(code, sqlite3_errstr(code)), code & 0xff);
}

Statement::Type Statement::type(int column) const {
    switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_NULL:
        return Type::Null;
    case SQLITE_INTEGER:
        return Type::Integer;
    case SQLITE_FLOAT:
        return Type::Real;
    case SQLITE_BLOB:
        return Type::Blob;
    default:
        return Type::Text;
    }
}

// NULL reads as 0.0; type() tells it from a stored zero.
double Statement::real(int column) const {
    return sqlite3_column_double(statement_, column);
}

// The view points into SQLite's memory and holds only until the statement is stepped, reset or
// finalized, or the column is converted.
std::string_view Statement::utf8(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (bytes == nullptr)
        return {};
    return {bytes, std::size_t(sqlite3_column_bytes(statement_, column))};
}

Transaction::Transaction(Connection& connection)
    : connection_(connection) {
    // IMMEDIATE takes the write lock at once, so another writer's lock shows up here and not
    // halfway through the changes.
    connection_.kept(connection_.begin_, "BEGIN IMMEDIATE").run();
}

Transaction::~Transaction() {
    // The result is ignored: a destructor must not throw, and SQLite may already have rolled back
    // by itself after an error such as a full disk.
    if (!done_)
        sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    connection_.kept(connection_.commit_, "COMMIT").run();
    // Reached only when COMMIT went through; if it throws, the destructor still rolls back.
    done_ = true;
}

} // namespace sqlite
