#include "records/StoredRows.h"

#include "store/RecordText.h"

#include <algorithm>
#include <climits>

StoredRows::StoredRows(std::shared_ptr<LogRecordset> records, const QLocale& locale)
    : records_(std::move(records))
    , locale_(locale) {}

int StoredRows::rowCount() const {
    // The grid counts rows in int, with room for its header and its empty last row.
    return int(std::min<std::int64_t>(records_->recordCount(), INT_MAX - 2));
}

QString StoredRows::text(int row, int column) {
    if (column < 0 || column >= StoredRecord::fieldCount)
        return {};
    const Block& found = block(row / LogRecordset::blockSize);
    const auto offset = std::size_t(row % LogRecordset::blockSize);
    return offset < found.rows.size() ? found.rows[offset][std::size_t(column)] : QString();
}

const StoredRows::Block& StoredRows::block(std::int64_t index) {
    const std::int64_t records = records_->recordCount();
    const auto cached = std::find_if(blocks_.begin(), blocks_.end(),
                                     [index](const Block& block) { return block.index == index; });
    if (cached != blocks_.end()) {
        std::rotate(blocks_.begin(), cached, cached + 1);
        // A block read short before records were appended to it is read again.
        const bool complete = blocks_.front().rows.size() == std::size_t(LogRecordset::blockSize);
        if (complete || blocks_.front().recordsWhenRead == records)
            return blocks_.front();
        blocks_.pop_front();
    }
    if (blocks_.size() == keptBlocks)
        blocks_.pop_back();
    blocks_.push_front({index, records, {}});
    // A block that fails stays cached empty, so a repaint does not retry it at once.
    for (const StoredRecord& record : records_->readBlock(index))
        blocks_.front().rows.push_back(texts(record));
    return blocks_.front();
}

StoredRows::RowTexts StoredRows::texts(const StoredRecord& record) const {
    RowTexts row;
    row[0] = storedText(record.fields[0]);
    row[1] = storedDateTimeText(record.fields[1], locale_);
    for (std::size_t field = 2; field < row.size(); ++field)
        row[field] = storedReadingText(record.fields[field]);
    return row;
}
