#pragma once

#include <QString>
#include <cstdint>

// Where the station's records are now, for every part of the station that opens its own
// connection to the record file.
//
// When the record file is removed or replaced while the station runs, the log store writes
// the records it holds back to the file's path, or, when another file now stands there, to a
// file beside it (LogStore). From then on the records live at current(path). A connection
// that writes to the record file asks current() for the file to open, and before each write
// it checks Connection::hasMoved() and moves(): when either says the file has changed, it
// closes and opens current() again, so that it never writes into the wrong file.
namespace RecordFile {

// The file that holds the records the station keeps for `path`: `path` itself unless the
// log store had to move them elsewhere.
QString current(const QString& path);
// How many times the log store has moved records to a new file during this run.
std::uint64_t moves();
// The log store has moved the records meant for `path` into `to`.
void movedTo(const QString& path, const QString& to);

} // namespace RecordFile
