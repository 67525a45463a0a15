#include "recordfile/Workbook.h"

#include "recordfile/OutputFile.h"
#include "recordfile/PartFile.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <utility>
#include <xlsxwriter.h>

namespace {

constexpr const char* recordsSheet = "Records";
constexpr int columns = 10;

QString columnRange(char column, std::int64_t firstRow, std::int64_t lastRow) {
    // Rows are counted from 1 in a sheet's references.
    return QStringLiteral("=%1!$%2$%3:$%2$%4")
        .arg(QLatin1String(recordsSheet))
        .arg(QLatin1Char(column))
        .arg(firstRow + 1)
        .arg(lastRow + 1);
}

} // namespace

std::int64_t WorkbookWriter::recordsThatFit(std::int64_t total, const Layout& layout) {
    const std::int64_t belowHeader = layout.sheetRows - 1;
    return total <= belowHeader ? total : belowHeader - 1;
}

WorkbookWriter::WorkbookWriter(const QString& path, std::int64_t leftOut,
                               const QString& exportAllCommand, const Layout& layout)
    : path_(path)
    , part_(std::make_unique<PartFile>(path))
    , layout_(layout) {
    if (!part_->valid())
        fail(part_->reason());
    lxw_workbook_options options{};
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
    if (leftOut > 0) {
        const QString note =
            QStringLiteral("The %1 oldest records are left out to fit the sheet. To export "
                           "them all: %2")
                .arg(leftOut)
                .arg(exportAllCommand);
        check(worksheet_write_string(records_, 0, 0, note.toUtf8().constData(), nullptr));
        headerRow = 1;
    }
    for (int column = 0; column < columns; ++column)
        check(worksheet_write_string(records_, lxw_row_t(headerRow), lxw_col_t(column),
                                     recordfields::headers[std::size_t(column)], header_));
    firstRecordRow_ = headerRow + 1;
    worksheet_freeze_panes(records_, lxw_row_t(firstRecordRow_), 0);
}

WorkbookWriter::~WorkbookWriter() {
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
    if (field.isNumber()) {
        check(worksheet_write_number(records_, r, c, field.number, format));
    } else if (!field.isNull()) {
        text_.assign(field.text);
        check(worksheet_write_string(records_, r, c, text_.c_str(), nullptr));
    }
}

void WorkbookWriter::write(const RecordCursor& record) {
    const std::int64_t row = firstRecordRow_ + written_;
    if (row >= layout_.sheetRows)
        fail(QStringLiteral("the sheet is full"));

    // Serial numbers are stored as text of digits; they go in as numbers.
    const FieldView& srNo = record.srNo();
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
    if (record.time() && record.time()->wall.year >= 1900)
        check(worksheet_write_number(records_, lxw_row_t(row), 1,
                                     record.time()->spreadsheetSerial(), dateTime_));
    else
        writeField(row, 1, record.timeAndDate(), dateTime_);

    for (int channel = 0; channel < RecordCursor::channels; ++channel)
        writeField(row, 2 + channel, record.temp(channel), nullptr);
    ++written_;
}

void WorkbookWriter::addChart() {
    lxw_chart* chart = workbook_add_chart(workbook_, LXW_CHART_LINE);
    const std::int64_t shown = std::min(written_, layout_.chartRecords);
    // An empty sheet still gets a chart, over the one empty row below the header.
    const std::int64_t last = firstRecordRow_ + std::max<std::int64_t>(written_, 1) - 1;
    const std::int64_t first = written_ == 0 ? last : last - shown + 1;
    const QByteArray categories = columnRange('B', first, last).toUtf8();
    lxw_chart_line line{};
    line.width = 1.0;
    for (int channel = 0; channel < RecordCursor::channels; ++channel) {
        const QByteArray values = columnRange(char('C' + channel), first, last).toUtf8();
        lxw_chart_series* series =
            chart_add_series(chart, categories.constData(), values.constData());
        chart_series_set_name(series, recordfields::headers[std::size_t(2 + channel)]);
        chart_series_set_line(series, &line);
    }
    const QByteArray title =
        (written_ <= layout_.chartRecords
             ? QStringLiteral("Temp1 to Temp8")
             : QStringLiteral("Temp1 to Temp8, the newest %1 records").arg(shown))
            .toUtf8();
    chart_title_set_name(chart, title.constData());
    chart_axis_set_name(chart->x_axis, "Time And Date");
    chart_axis_set_num_format(chart->x_axis, "yyyy-mm-dd hh:mm");
    chart_axis_set_name(chart->y_axis, "\xc2\xb0"
                                       "C");
    chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
    check(chartsheet_set_chart(chart_, chart));
}

void WorkbookWriter::close() {
    addChart();
    lxw_workbook* workbook = std::exchange(workbook_, nullptr);
    const lxw_error error = workbook_close(workbook);
    if (error != LXW_NO_ERROR)
        fail(QString::fromUtf8(lxw_strerror(error)));
    if (!part_->commit())
        fail(part_->reason());
}
