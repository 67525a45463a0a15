/*
 * Writes records to an xlsx file through libxlsxwriter, a row per record, and finishes with a
 * scatter chart over the newest of them. The constructor opens the part file and writes the rows
 * above the records, write() appends rows in order, and close() adds the chart, closes the
 * workbook and commits the part file. The count of rows written ties these together: it gives the
 * next row, the slot in the ring of chart times and the chart's cell ranges. Errors that are
 * checked end in a WriteFailure.
 */
#include "recordfile/Workbook.h"

#include "recordfile/OutputFile.h"
#include "recordfile/PartFile.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <xlsxwriter.h>

namespace {

constexpr const char* recordsSheet = "Records";
constexpr int columns = 10;

// Takes rows counted from 0, as libxlsxwriter does: column B with rows 1 to 10 gives
// "=Records!$B$2:$B$11".
QString columnRange(char column, std::int64_t firstRow, std::int64_t lastRow) {
    // Rows are counted from 1 in a sheet's references.
    return QStringLiteral("=%1!$%2$%3:$%2$%4")
        .arg(QLatin1String(recordsSheet))
        .arg(QLatin1Char(column))
        .arg(firstRow + 1)
        .arg(lastRow + 1);
}

// The chart's time axis over records timed as spreadsheet serials (days since 1899-12-30,
// local time): labelled at round times, as few as read easily, with the date once in the
// axis's name when the records are all of one day.
struct TimeAxis {
    QByteArray name = "Time And Date";
    QByteArray format = "yyyy-mm-dd hh:mm";
    bool scaled = false; // min, max and step are set; else the spreadsheet program scales
    double min = 0;
    double max = 0;
    double step = 0; // days between labels
};

// One NaN among the times is enough to leave the axis unscaled with its default name and format,
// as NaN has no place in the ordering that the minimum and maximum need.
TimeAxis timeAxisOver(const std::vector<double>& times) {
    TimeAxis axis;
    if (times.empty() ||
        std::any_of(times.begin(), times.end(), [](double time) { return std::isnan(time); }))
        return axis;
    constexpr std::int64_t minute = 60;
    constexpr std::int64_t hour = 60 * minute;
    constexpr std::int64_t day = 24 * hour;
    constexpr int mostSteps = 8;
    // Steps of round times of the clock and the calendar, so that labels fall on them.
    constexpr std::array<std::int64_t, 20> roundSteps = {
        1,          2,          5,           10,          15,          30,     minute,
        2 * minute, 5 * minute, 10 * minute, 15 * minute, 30 * minute, hour,   2 * hour,
        3 * hour,   6 * hour,   12 * hour,   day,         2 * day,     7 * day};
    const auto [lowest, highest] = std::minmax_element(times.begin(), times.end());
    // A serial's fraction of a day is seldom exact in a double; rounding to whole seconds brings
    // back the time that was written, and the rest is integer arithmetic.
    const std::int64_t first = std::llround(*lowest * double(day));
    const std::int64_t last = std::llround(*highest * double(day));
    // At least one second, so that a single record, or several at the same time, still has a span
    // to divide.
    const std::int64_t span = std::max<std::int64_t>(last - first, 1);
    // The fallback for spans over 56 days: the fewest whole weeks that cover the span in eight
    // steps. For 100 days this is 2 weeks.
    std::int64_t step = 7 * day * ((span + 7 * day * mostSteps - 1) / (7 * day * mostSteps));
    // The steps must stay in ascending order, as the first that covers the span in eight is taken.
    // For one hour, 5 minutes reach only 40 minutes, so the step is 10 minutes.
    for (const std::int64_t round : roundSteps)
        if (span <= round * mostSteps) {
            step = round;
            break;
        }
    // Rounds down for negative values too, where plain division would round toward zero: -1 with a
    // unit of 60 gives -60. Times less than two days into the count become negative once the
    // Monday origin is taken off.
    const auto floorTo = [](std::int64_t seconds, std::int64_t unit) {
        return (seconds >= 0 ? seconds : seconds - unit + 1) / unit * unit;
    };
    // Weeks start on Mondays; day 2 of the count is Monday, 1900-01-01.
    const std::int64_t origin = step % (7 * day) == 0 ? 2 * day : 0;
    // The lower end is rounded down and the upper end up to a step, so all records lie within the
    // axis. A single record at 10:00:00 would give equal ends; from + step then makes the axis end
    // at 10:00:01.
    const std::int64_t from = floorTo(first - origin, step) + origin;
    const std::int64_t to = std::max(floorTo(last - origin + step - 1, step) + origin, from + step);
    axis.scaled = true;
    axis.min = double(from) / double(day);
    axis.max = double(to) / double(day);
    axis.step = double(step) / double(day);

    // Judged by the records and not by the axis ends, which may reach midnight of the next day.
    const bool oneDay = floorTo(first, day) == floorTo(last, day);
    const char* clock = step < minute ? "hh:mm:ss" : "hh:mm";
    if (oneDay) {
        const QDate date = QDate(1899, 12, 30).addDays(floorTo(first, day) / day);
        axis.name = "Time on " + date.toString(Qt::ISODate).toUtf8();
        axis.format = clock;
    } else {
        // With steps of a day or more the labels fall on midnight, so the clock is left out.
        axis.format = step >= day ? QByteArray("yyyy-mm-dd") : "yyyy-mm-dd " + QByteArray(clock);
    }
    return axis;
}

} // namespace

std::int64_t WorkbookWriter::recordsThatFit(std::int64_t total, const Layout& layout) {
    const std::int64_t belowHeader = layout.sheetRows - 1;
    // When not all fit, the note above the header takes one more row. With 10 sheet rows, 9
    // records fit as they are, but of 10 only 8 do.
    return total <= belowHeader ? total : belowHeader - 1;
}

WorkbookWriter::WorkbookWriter(const QString& path, std::int64_t leftOut,
                               const QString& exportAllCommand, const Layout& layout,
                               const ChannelNames& names)
    : path_(path)
    , part_(std::make_unique<PartFile>(path))
    , layout_(layout)
    , names_(names) {
    if (!part_->valid())
        fail(part_->reason());
    lxw_workbook_options options{};
    // In this mode the library keeps only the current row in memory, so rows must be written from
    // top to bottom: note, header, then records.
    options.constant_memory = LXW_TRUE;
    const QByteArray part = QFile::encodeName(part_->path());
    workbook_ = workbook_new_opt(part.constData(), &options);
    if (workbook_ == nullptr)
        fail(QStringLiteral("the workbook cannot be started"));

    records_ = workbook_add_worksheet(workbook_, recordsSheet);
    chart_ = workbook_add_chartsheet(workbook_, "Chart");
    header_ = workbook_add_format(workbook_);
    format_set_bold(header_);
    serial_ = workbook_add_format(workbook_);
    format_set_num_format(serial_, "0");
    dateTime_ = workbook_add_format(workbook_);
    format_set_num_format(dateTime_, "yyyy-mm-dd hh:mm:ss");

    check(worksheet_set_column(records_, 0, 0, 9, serial_));
    check(worksheet_set_column(records_, 1, 1, 20, dateTime_));
    check(worksheet_set_column(records_, 2, columns - 1, 9, nullptr));

    std::int64_t headerRow = 0;
    // The note pushes the header down one row, the row that recordsThatFit sets aside when records
    // are left out.
    if (leftOut > 0) {
        const QString note =
            QStringLiteral("The %1 oldest records are left out to fit the sheet. To export "
                           "them all: %2")
                .arg(leftOut)
                .arg(exportAllCommand);
        check(worksheet_write_string(records_, 0, 0, note.toUtf8().constData(), nullptr));
        headerRow = 1;
    }
    for (int column = 0; column < columns; ++column) {
        // The first two columns have fixed headers; column 2 is channel 0.
        const QByteArray header = column < 2
                                      ? QByteArray(recordfields::headers[std::size_t(column)])
                                      : names_.header(column - 2).toUtf8();
        check(worksheet_write_string(records_, lxw_row_t(headerRow), lxw_col_t(column),
                                     header.constData(), header_));
    }
    firstRecordRow_ = headerRow + 1;
    // Freezes the rows above the first record, so the note, if there is one, stays in view with
    // the header.
    worksheet_freeze_panes(records_, lxw_row_t(firstRecordRow_), 0);
}

WorkbookWriter::~WorkbookWriter() {
    // Null once close() has handed the workbook to the library, so it is not freed twice.
    if (workbook_ != nullptr)
        lxw_workbook_free(workbook_);
}

void WorkbookWriter::fail(const QString& reason) const {
    throw WriteFailure(QStringLiteral("The workbook %1 cannot be written: %2.")
                           .arg(QDir::toNativeSeparators(path_), reason));
}

void WorkbookWriter::check(int error) const {
    if (error != LXW_NO_ERROR)
        fail(QString::fromUtf8(lxw_strerror(lxw_error(error))));
}

void WorkbookWriter::writeField(std::int64_t row, int column, const FieldView& field,
                                lxw_format* format) {
    const auto r = lxw_row_t(row);
    const auto c = lxw_col_t(column);
    // A null field writes no cell. The format goes with numbers only; text is written without one.
    if (field.isNumber()) {
        check(worksheet_write_number(records_, r, c, field.number, format));
    } else if (!field.isNull()) {
        // A string_view need not end in a NUL, which the C library expects, so the text is copied
        // into a buffer that is reused from cell to cell.
        text_.assign(field.text);
        check(worksheet_write_string(records_, r, c, text_.c_str(), nullptr));
    }
}

void WorkbookWriter::write(const RecordCursor& record) {
    // The row follows from the count of records written, so rows come out in order and without
    // holes.
    const std::int64_t row = firstRecordRow_ + written_;
    if (row >= layout_.sheetRows)
        fail(QStringLiteral("the sheet is full"));

    // Serial numbers are stored as text of digits; they go in as numbers.
    const FieldView& srNo = record.srNo();
    // Up to 15 digits a double holds any whole number exactly. Longer serials go through
    // writeField as text and keep all their digits.
    bool digitsOnly =
        srNo.type == sqlite::Statement::Type::Text && !srNo.text.empty() && srNo.text.size() <= 15;
    double serial = 0;
    for (const char c : srNo.text) {
        if (c < '0' || c > '9') {
            digitsOnly = false;
            break;
        }
        serial = serial * 10 + (c - '0');
    }
    if (digitsOnly)
        check(worksheet_write_number(records_, lxw_row_t(row), 0, serial, serial_));
    else
        writeField(row, 0, srNo, serial_);

    // Spreadsheets count days from 1900; earlier times stay text.
    double time = std::numeric_limits<double>::quiet_NaN();
    if (record.time() && record.time()->wall.year >= 1900) {
        time = record.time()->spreadsheetSerial();
        check(worksheet_write_number(records_, lxw_row_t(row), 1, time, dateTime_));
    } else {
        writeField(row, 1, record.timeAndDate(), dateTime_);
    }
    // Once full, the vector is used as a ring: with room for 3, record 3 (counted from 0) replaces
    // slot 0. The order of the times is lost, which does no harm because timeAxisOver looks only
    // at the lowest and highest. The test for more than 0 also prevents a modulo by zero.
    if (layout_.chartRecords > 0) {
        if (std::int64_t(chartTimes_.size()) < layout_.chartRecords)
            chartTimes_.push_back(time);
        else
            chartTimes_[std::size_t(written_ % layout_.chartRecords)] = time;
    }

    for (int channel = 0; channel < RecordCursor::channels; ++channel)
        writeField(row, 2 + channel, record.temp(channel), nullptr);
    // Raised last, since the row and the ring slot above both use the count before this record.
    ++written_;
}

void WorkbookWriter::addChart() {
    // Straight lines from record to record, over their times as numbers: a line chart
    // would take the times for categories, which spreadsheet programs put on a date axis
    // that draws every record of a day at its midnight.
    lxw_chart* chart = workbook_add_chart(workbook_, LXW_CHART_SCATTER_STRAIGHT);
    // With the header in row 0, 25000 records and 10000 to show, last is 25000 and first 15001,
    // which are rows 15002 to 25001 in the sheet's own numbering.
    const std::int64_t shown = std::min(written_, layout_.chartRecords);
    // An empty sheet still gets a chart, over the one empty row below the header.
    const std::int64_t last = firstRecordRow_ + std::max<std::int64_t>(written_, 1) - 1;
    const std::int64_t first = written_ == 0 ? last : last - shown + 1;
    const QByteArray times = columnRange('B', first, last).toUtf8();
    lxw_chart_line line{};
    line.width = 1.0;
    for (int channel = 0; channel < RecordCursor::channels; ++channel) {
        // Channel 0 is in column C, matching the 2 + channel that write() uses.
        const QByteArray values = columnRange(char('C' + channel), first, last).toUtf8();
        lxw_chart_series* series = chart_add_series(chart, times.constData(), values.constData());
        // A name that begins with "=" would be taken for a reference to a cell.
        const QString name = names_.nameOrField(channel);
        const QByteArray shownName =
            (name.startsWith(u'=') ? names_.header(channel) : name).toUtf8();
        chart_series_set_name(series, shownName.constData());
        chart_series_set_line(series, &line);
        chart_series_set_marker_type(series, LXW_CHART_MARKER_NONE);
    }
    const QByteArray title =
        (written_ <= layout_.chartRecords
             ? QStringLiteral("Temp1 to Temp8")
             : QStringLiteral("Temp1 to Temp8, the newest %1 records").arg(shown))
            .toUtf8();
    chart_title_set_name(chart, title.constData());

    const TimeAxis axis = timeAxisOver(chartTimes_);
    chart_axis_set_name(chart->x_axis, axis.name.constData());
    chart_axis_set_num_format(chart->x_axis, axis.format.constData());
    // Without a scale the limits are left unset, as the zeros in axis are not real ones.
    if (axis.scaled) {
        chart_axis_set_min(chart->x_axis, axis.min);
        chart_axis_set_max(chart->x_axis, axis.max);
        chart_axis_set_major_unit(chart->x_axis, axis.step);
    }
    chart_axis_major_gridlines_set_visible(chart->x_axis, LXW_TRUE);
    // The times along the bottom, also where readings fall below zero.
    chart_axis_set_crossing_min(chart->y_axis);
    // The UTF-8 bytes of the degree sign, then C. The literal is split because C is also a
    // hexadecimal digit and would otherwise be read as part of the \xb0 escape.
    const QByteArray unit = names_.unit.isEmpty() ? QByteArray("\xc2\xb0"
                                                               "C")
                                                  : names_.unit.toUtf8();
    chart_axis_set_name(chart->y_axis, unit.constData());
    chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
    check(chartsheet_set_chart(chart_, chart));
}

void WorkbookWriter::close() {
    // Must come before workbook_close, which writes the file out, and after the last record, as
    // the chart's ranges depend on the final count.
    addChart();
    // workbook_close frees the workbook even when it fails, so the member is cleared first;
    // otherwise the destructor would free it again after fail() throws.
    lxw_workbook* workbook = std::exchange(workbook_, nullptr);
    const lxw_error error = workbook_close(workbook);
    if (error != LXW_NO_ERROR)
        fail(QString::fromUtf8(lxw_strerror(error)));
    // Committed only after the library has closed the file without error, so an incomplete
    // workbook does not get the final name.
    if (!part_->commit())
        fail(part_->reason());
}
