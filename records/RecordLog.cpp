#include "records/RecordLog.h"

#include "records/FlexGrid.h"
#include "records/RecordText.h"
#include "records/StoredRows.h"
#include "protocol/NumericValue.h"

#include <QDir>
#include <QLabel>
#include <QMessageBox>

namespace {

constexpr int alignCenterTop = 3;

QString totalText(qint64 count) {
    return QStringLiteral("Total Records: ") + QString::number(count);
}

} // namespace

RecordLog::RecordLog(const Controls& controls, QString storePath, Clock clock)
    : c_(controls)
    , storePath_(std::move(storePath))
    , clock_(std::move(clock)) {}

void RecordLog::requireOpen() const {
    if (!db_)
        throw StoreFailure(QStringLiteral("The record file %1 is not open.")
                               .arg(QDir::toNativeSeparators(storePath_)));
}

LogStore& RecordLog::store() const {
    requireOpen();
    return *db_;
}

void RecordLog::setFlex() {
    std::shared_ptr<LogStore> opened = LogStore::open(storePath_);
    std::shared_ptr<LogRecordset> records = opened->openRecordset();
    db_ = std::move(opened);
    rs_ = std::move(records);

    FlexGrid& fg = *c_.fg;
    static const std::array<QString, 10> headers = {
        QStringLiteral("Sr No"), QStringLiteral("Time And Date"), QStringLiteral("Temp1"),
        QStringLiteral("Temp2"), QStringLiteral("Temp3"),         QStringLiteral("Temp4"),
        QStringLiteral("Temp5"), QStringLiteral("Temp6"),         QStringLiteral("Temp7"),
        QStringLiteral("Temp8")};
    for (int col = 0; col < 10; ++col)
        fg.setTextMatrix(0, col, headers[size_t(col)]);
    fg.setColWidth(0, 700);
    fg.setColWidth(1, 2000);
    for (int col = 2; col < 10; ++col)
        fg.setColWidth(col, 900);
    for (int col = 0; col < 10; ++col) {
        fg.setRow(0);
        fg.setCol(col);
        fg.setCellFontBold(true);
        fg.setColAlignment(col, alignCenterTop);
    }
}

void RecordLog::fillGrid() {
    requireOpen();
    auto rows = std::make_shared<StoredRows>(rs_);
    const int count = rows->rowCount();
    c_.fg->showRows(std::move(rows));
    if (count > 0)
        c_.totalrec->setText(totalText(count));
}

void RecordLog::logFrame() {
    requireOpen();
    FlexGrid& fg = *c_.fg;
    const int r = fg.Rows() - 1;
    fg.setTextMatrix(r, 0, QString::number(r));
    fg.setTextMatrix(r, 1, dateTimeText(clock_()));
    for (int i = 0; i < 8; ++i)
        fg.setTextMatrix(r, 2 + i, c_.Label1[size_t(i)]->text());
    c_.totalrec->setText(totalText(r));

    LogRecord record;
    record.srNo = QString::number(r);
    record.timeAndDate = clock_();
    for (int k = 1; k <= 8; ++k)
        record.temps[size_t(k - 1)] = numericValue(fg.TextMatrix(r, k + 1));
    rs_->append(record);

    fg.setRows(fg.Rows() + 1);
}

void RecordLog::Command1_Click() {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Confirmation Box"),
                    QStringLiteral("U will lose all previous records..Do u want to continue??"),
                    QMessageBox::Yes | QMessageBox::No, c_.fg->window());
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes)
        delRec();
}

void RecordLog::delRec() {
    requireOpen();
    db_->deleteAll();
    c_.fg->Clear();
    c_.fg->setRows(2);
    setFlex();
    // The emptied record set stands behind the grid, as at start-up, so the rows logged
    // from now on are read back from it once stored instead of piling up in memory.
    c_.fg->showRows(std::make_shared<StoredRows>(rs_));
    c_.totalrec->setText(totalText(0));
}
