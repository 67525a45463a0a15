#pragma once

#include <QString>
#include <cstdint>

// What the benchmark programs share: record files to start from, a place on disk to
// write, and the memory figures of the running process.

// A record file holding this many records, built once (in one transaction) and kept in
// the build folder, so later runs start from the same file.
QString fixtureStore(std::int64_t records);
// Where that file is, whether it has been built yet or not.
QString fixturePath(std::int64_t records);

// A record file for the graph: this many records a second apart, as a station logs
// them, with the station off for an hour after every 500,000 records and the clock set
// back an hour once, at 70 % of the log; its trend summary built. Kept like the others.
QString graphFixtureStore(std::int64_t records);

// An empty folder for files a benchmark writes, on the same disk as the build folder:
// the logging figures are those of a real disk, whatever the temporary folder is.
QString scratchFolder(const QString& name);

// The kind of file system that holds path ("ext4", "tmpfs", ...), for the reports.
QString fileSystemOf(const QString& path);

// This process's resident memory now and at its peak, in bytes.
std::int64_t residentBytes();
std::int64_t peakResidentBytes();
// The heap in use, all of it and the part SQLite holds (its page cache included).
std::int64_t heapInUse();
std::int64_t sqliteHeapInUse();
