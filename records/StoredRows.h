#pragma once

#include "model/GridState.h"
#include "store/LogStore.h"

#include <QLocale>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// The records of a record set as rows of the records grid, each field converted to
// text: the serial number as stored, the date-time as logging shows it, the readings as
// plain number text with at least one decimal. Rows are read a block at a time when the
// grid first shows them; the blocks used last are kept. The rows grow with the records
// appended to the set.
class StoredRows : public GridRowSource {
public:
    explicit StoredRows(std::shared_ptr<LogRecordset> records,
                        const QLocale& locale = QLocale::system());

    int rowCount() const override;
    // Throws StoreFailure once for a block that cannot be read; its rows then read empty
    // until the block is read again.
    QString text(int row, int column) override;

private:
    using RowTexts = std::array<QString, StoredRecord::fieldCount>;
    struct Block {
        std::int64_t index;
        std::int64_t recordsWhenRead; // the set's record count when the block was read
        std::vector<RowTexts> rows;
    };
    static constexpr std::size_t keptBlocks = 8;

    const Block& block(std::int64_t index);
    RowTexts texts(const StoredRecord& record) const;

    std::shared_ptr<LogRecordset> records_;
    QLocale locale_;
    std::deque<Block> blocks_; // the one used last first
};
