/*
 * Copies the records of a time range from a RecordReader to a CSV file or a workbook. Both exports
 * walk the same cursor, filter with inRange and stop when the ticker says so. The CSV is gathered
 * in a string and written in pieces, then committed. The workbook must know before its first row
 * how many records to leave out, so a bounded range may take a counting pass first.
 */
#include "recordfile/Export.h"

#include "recordfile/CsvFormat.h"

#include <charconv>

namespace {

// 1 MiB of text is gathered between writes, so that output.write is not called for each record.
constexpr std::size_t flushAt = 1 << 20;

// Without bounds even a record with no valid time passes; with them it never does.
bool inRange(const RecordCursor& record, const TimeRange& range) {
    if (!range.bounded())
        return true;
    return record.time().has_value() && range.contains(record.time()->utc());
}

void appendField(std::string& line, const FieldView& field) {
    switch (field.type) {
    case sqlite::Statement::Type::Null:
        return;
    case sqlite::Statement::Type::Integer: {
        // The longest 64-bit integer, -9223372036854775808, takes 20 characters.
        char text[24];
        line.append(text, std::to_chars(text, text + sizeof text, field.integer).ptr);
        return;
    }
    case sqlite::Statement::Type::Real:
        appendShortestNumber(line, field.number);
        return;
    case sqlite::Statement::Type::Text:
    case sqlite::Statement::Type::Blob:
        appendCsvField(line, field.text);
        return;
    }
}

void appendRecord(std::string& line, const RecordCursor& record) {
    appendField(line, record.srNo());
    line.push_back(',');
    if (record.time()) {
        // The stored form with its blank made the ISO 8601 "T".
        const std::size_t at = line.size();
        line.append(record.timeAndDate().text);
        // The date, as in 2024-03-05, fills places 0 to 9, so the blank is at 10. Only a record
        // with a valid time gets here; other text is exported unchanged below.
        line[at + 10] = 'T';
    } else {
        appendField(line, record.timeAndDate());
    }
    for (int channel = 0; channel < RecordCursor::channels; ++channel) {
        line.push_back(',');
        appendField(line, record.temp(channel));
    }
    line.append("\r\n");
}

} // namespace

std::string csvHeader(const ChannelNames& names) {
    std::string header;
    for (std::size_t field = 0; field < recordfields::names.size(); ++field) {
        if (!header.empty())
            header.push_back(',');
        // Fields 0 and 1 have fixed names; field 2 is the header of channel 0, and so on up to
        // channel 7.
        appendCsvField(header, field < 2 ? std::string(recordfields::names[field])
                                         : names.header(int(field) - 2).toStdString());
    }
    return header + "\r\n";
}

ExportResult exportCsv(RecordReader& reader, const TimeRange& range, OutputFile& output,
                       Progress* progress, const ChannelNames& names) {
    ExportResult result;
    // The header is in the buffer from the start, so a range without records still gives a file
    // with its header.
    std::string buffer = csvHeader(names);
    // The extra space lets the record that crosses flushAt fit as a rule without a new allocation.
    buffer.reserve(flushAt + 4096);
    RecordCursor record = reader.records();
    ProgressTicker ticker(progress, reader.expectedCount());
    while (record.next()) {
        if (!ticker.tick()) {
            result.cancelled = true;
            // Leaves without commit, even if some pieces have been written already.
            return result;
        }
        if (!inRange(record, range))
            continue;
        appendRecord(buffer, record);
        ++result.written;
        if (buffer.size() >= flushAt) {
            output.write(buffer);
            buffer.clear();
        }
    }
    output.write(buffer);
    output.commit();
    return result;
}

ExportResult exportWorkbook(RecordReader& reader, const TimeRange& range, const QString& path,
                            const QString& exportAllCommand, Progress* progress,
                            const WorkbookWriter::Layout& layout, const ChannelNames& names) {
    ExportResult result;
    // One view of the file for the count and the rows, while the station appends.
    const RecordReader::Snapshot snapshot(reader);
    const std::int64_t stored = reader.count();
    // The range cannot hold more than all stored records, so if those fit the counting pass is not
    // needed.
    const bool mayNotFit = WorkbookWriter::recordsThatFit(stored, layout) < stored;

    // With a counting pass each record is ticked twice, hence double the total.
    ProgressTicker ticker(progress, range.bounded() && mayNotFit ? 2 * stored : stored);
    std::int64_t selected = stored;
    if (range.bounded() && mayNotFit) {
        // Only a range too large for the sheet needs counting before its first row.
        selected = 0;
        RecordCursor record = reader.records();
        while (record.next()) {
            if (!ticker.tick()) {
                result.cancelled = true;
                return result;
            }
            selected += inRange(record, range) ? 1 : 0;
        }
    }
    const std::int64_t fit = WorkbookWriter::recordsThatFit(selected, layout);
    // With 1200 records selected and room for 1000, this is 200. The writing pass then skips the
    // first 200 in range, which keeps the newest.
    result.leftOut = selected - fit;

    WorkbookWriter workbook(path, result.leftOut, exportAllCommand, layout, names);
    std::int64_t skipped = 0;
    RecordCursor record = reader.records();
    while (record.next()) {
        if (!ticker.tick()) {
            result.cancelled = true;
            // The workbook is abandoned without close().
            return result;
        }
        if (!inRange(record, range))
            continue;
        if (skipped < result.leftOut) {
            ++skipped;
            continue;
        }
        workbook.write(record);
    }
    ticker.allDone();
    ticker.phase("compressing");
    workbook.close();
    result.written = workbook.written();
    return result;
}
