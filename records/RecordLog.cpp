#include "records/RecordLog.h"

#include "model/StationModel.h"
#include "records/StoredRows.h"
#include "store/RecordText.h"

#include <QDir>
#include <array>

namespace {

constexpr int alignCenterTop = 3;

} // namespace

RecordLog::RecordLog(StationModel& model, QString storePath, Clock clock, TimeUnit unit)
    : model_(model)
    , storePath_(std::move(storePath))
    , clock_(std::move(clock))
    , unit_(unit) {}

void RecordLog::requireOpen() const {
    if (!db_)
        throw StoreFailure(QStringLiteral("The record file %1 is not open.")
                               .arg(QDir::toNativeSeparators(storePath_)));
}

LogStore& RecordLog::store() const {
    requireOpen();
    return *db_;
}

void RecordLog::open() {
    std::shared_ptr<LogStore> opened =
        LogStore::open(storePath_, unit_.of(std::chrono::milliseconds(LogStore::busyTimeoutMs)));
    // Marked before the records are counted: the next serial number follows from the
    // count, so no import may add records from now on.
    opened->markAsStationLog();
    std::shared_ptr<LogRecordset> records = opened->openRecordset();
    db_ = std::move(opened);
    rs_ = std::move(records);

    GridState& fg = model_.grid();
    static const std::array<QString, 10> headers = {
        QStringLiteral("Sr No"), QStringLiteral("Time And Date"), QStringLiteral("Temp1"),
        QStringLiteral("Temp2"), QStringLiteral("Temp3"),         QStringLiteral("Temp4"),
        QStringLiteral("Temp5"), QStringLiteral("Temp6"),         QStringLiteral("Temp7"),
        QStringLiteral("Temp8")};
    for (int col = 0; col < 10; ++col)
        fg.setText(0, col, headers[size_t(col)]);
    fg.setColWidth(0, 700);
    fg.setColWidth(1, 2000);
    for (int col = 2; col < 10; ++col)
        fg.setColWidth(col, 900);
    for (int col = 0; col < 10; ++col) {
        fg.setCurrentRow(0);
        fg.setCurrentCol(col);
        fg.setCurrentBold(true);
        fg.setColAlignment(col, alignCenterTop);
    }
    model_.markRecords();
}

void RecordLog::load() {
    requireOpen();
    auto rows = std::make_shared<StoredRows>(rs_);
    const int count = rows->rowCount();
    const QString last = count > 0 ? rows->text(count - 1, 0) : QString();
    model_.grid().showRows(std::move(rows));
    if (count > 0)
        model_.setRecords(count, last.toLongLong());
    model_.markRecords();
}

void RecordLog::logFrame() {
    requireOpen();
    GridState& fg = model_.grid();
    const int r = fg.rows() - 1;
    std::array<QString, 2 + StationModel::channelCount> row;
    row[0] = QString::number(r);
    row[1] = timeText(now());
    for (int i = 0; i < StationModel::channelCount; ++i)
        row[size_t(2 + i)] = QStringLiteral("  ") + model_.channel(i).value;
    fg.setRowTexts(r, row);
    model_.setRecords(r, model_.lastSerial());
    model_.markRecords();

    LogRecord record;
    record.srNo = QString::number(r);
    record.timeAndDate = now();
    // The readings as the grid row shows them: blanks do not count in a number.
    for (int i = 0; i < StationModel::channelCount; ++i)
        record.temps[size_t(i)] = model_.channel(i).reading;
    rs_->append(record);

    fg.setRows(fg.rows() + 1);
    model_.logRecord({r, record.timeAndDate, record.temps}, r);
}

QDateTime RecordLog::now() const {
    // Fixed to the offset it has now: the texts and numbers made of it later need no
    // time-zone lookups of their own.
    const QDateTime moment = clock_();
    return moment.toOffsetFromUtc(moment.offsetFromUtc());
}

const QString& RecordLog::timeText(const QDateTime& moment) {
    const qint64 second = moment.toSecsSinceEpoch();
    const int offset = moment.offsetFromUtc();
    if (second != textSecond_ || offset != textOffset_) {
        text_ = dateTimeText(moment);
        textSecond_ = second;
        textOffset_ = offset;
    }
    return text_;
}

void RecordLog::deleteAll() {
    requireOpen();
    db_->deleteAll();
    GridState& fg = model_.grid();
    fg.clear();
    fg.setRows(2);
    open();
    // The emptied record set stands behind the grid, as at start-up, so the rows logged
    // from now on are read back from it once stored instead of piling up in memory.
    fg.showRows(std::make_shared<StoredRows>(rs_));
    model_.deleteRecords();
    model_.markRecords();
}
