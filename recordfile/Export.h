#pragma once

#include "recordfile/OutputFile.h"
#include "recordfile/Progress.h"
#include "recordfile/RecordReader.h"
#include "recordfile/TimeRange.h"
#include "recordfile/Workbook.h"
#include "settings/ChannelsSettings.h"

#include <QString>
#include <cstdint>

// Exports the records of a time range, in the order they were stored. A record whose
// TimeAndDate is not a stored date and time belongs to no range, so it is exported only
// when no range is given.

struct ExportResult {
    std::int64_t written = 0;
    std::int64_t leftOut = 0; // older records that did not fit the sheet
    bool cancelled = false;   // the progress asked to stop: nothing was written
};

// CSV (RFC 4180): the header Sr No,TimeAndDate,Temp1,...,Temp8, then one line per record
// with times in ISO 8601 with their offset and numbers in their shortest form. A channel
// named, or a unit given, follows its field in the header ("Temp4 Mash tun [°C]"), which
// import reads as Temp4. The output is committed at the end. Throws StoreFailure or
// WriteFailure.
ExportResult exportCsv(RecordReader& reader, const TimeRange& range, OutputFile& output,
                       Progress* progress = nullptr, const ChannelNames& names = {});

// A workbook (WorkbookWriter) at path. When more records are in the range than the sheet
// takes, the newest are written and exportAllCommand is named as the way to get them all.
// Throws StoreFailure or WriteFailure; a failed or cancelled export leaves no file.
ExportResult exportWorkbook(RecordReader& reader, const TimeRange& range, const QString& path,
                            const QString& exportAllCommand, Progress* progress = nullptr,
                            const WorkbookWriter::Layout& layout = {},
                            const ChannelNames& names = {});

// The CSV header line, CR LF included.
std::string csvHeader(const ChannelNames& names = {});
