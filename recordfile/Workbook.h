#pragma once

#include "recordfile/RecordReader.h"
#include "settings/ChannelsSettings.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PartFile;

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_chartsheet;
struct lxw_format;

// The log as a spreadsheet workbook (.xlsx), written a row at a time in libxlsxwriter's
// constant-memory mode, so memory stays flat however many records there are.
//
// Sheet "Records": the header Sr No, Time And Date, Temp1 ... Temp8 (each with the
// channel's name and the unit when they are given: "Temp4 Mash tun [°C]"), frozen; serial
// numbers and temperatures as numbers, times as date-time cells with a four-digit year.
// When records were left out to fit the sheet, a first line above the header says how
// many and how to export them all. Sheet "Chart": the eight channels over the time of the
// newest records of the sheet, as lines through the records on a time axis of round steps
// (a scatter chart: a spreadsheet's line chart would put the records of a day on one date),
// each line with its channel's name, the values' axis with the unit (°C when none is given).
class WorkbookWriter {
public:
    struct Layout {
        // A sheet's rows, the header and that first line included.
        std::int64_t sheetRows = 1048576;
        // The records the chart shows, the newest of the sheet.
        std::int64_t chartRecords = 10000;
    };

    // The records a sheet takes when `total` are to be written: all of them if they fit
    // below the header, else as many as fit below the header and the first line.
    static std::int64_t recordsThatFit(std::int64_t total, const Layout& layout);

    // Starts the workbook at path (a PartFile until close()).
    // leftOut older records are named in the first line, with exportAllCommand as the
    // way to export them all. Throws WriteFailure.
    WorkbookWriter(const QString& path, std::int64_t leftOut, const QString& exportAllCommand,
                   const Layout& layout, const ChannelNames& names = {});
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;
    // Abandons the workbook unless close() was reached: no file is left.
    ~WorkbookWriter();

    // The record the cursor stands on, as the next row.
    void write(const RecordCursor& record);
    // Adds the chart and writes the file under its name. Throws WriteFailure.
    void close();

    std::int64_t written() const { return written_; }

private:
    [[noreturn]] void fail(const QString& reason) const;
    void check(int error) const;
    void writeField(std::int64_t row, int column, const FieldView& field, lxw_format* format);
    void addChart();

    QString path_;
    std::unique_ptr<PartFile> part_;
    Layout layout_;
    ChannelNames names_;
    lxw_workbook* workbook_ = nullptr;
    lxw_worksheet* records_ = nullptr;
    lxw_chartsheet* chart_ = nullptr;
    lxw_format* header_ = nullptr;
    lxw_format* serial_ = nullptr;
    lxw_format* dateTime_ = nullptr;
    std::int64_t firstRecordRow_ = 1;
    std::int64_t written_ = 0;
    std::string text_; // the text cell being written
    // The times of the newest records, as spreadsheet serials, NaN where a record's time
    // is not one: the last chartRecords in a ring, for the chart's time axis.
    std::vector<double> chartTimes_;
};
