#include "model/GridState.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

constexpr int generalAlignment = 9;

int checkedCols(int cols) {
    if (cols < 1)
        throw std::out_of_range("the grid needs at least one column");
    return cols;
}

} // namespace

GridState::GridState(int rows, int cols)
    : rows_(fixedRows)
    , cols_(checkedCols(cols))
    , widths_(size_t(cols_), defaultColWidth)
    , alignments_(size_t(cols_), generalAlignment) {
    setRows(rows);
}

void GridState::checkRow(int row) const {
    if (row < 0 || row >= rows_)
        throw std::out_of_range("row " + std::to_string(row) + " is outside the grid's " +
                                std::to_string(rows_) + " rows");
}

void GridState::checkCol(int col) const {
    if (col < 0 || col >= cols_)
        throw std::out_of_range("column " + std::to_string(col) + " is outside the grid's " +
                                std::to_string(cols_) + " columns");
}

void GridState::damageRows(int first, int last) {
    for (auto& range : damage_.rows)
        if (first <= range.second + 1 && last >= range.first - 1) {
            range = {std::min(range.first, first), std::max(range.second, last)};
            return;
        }
    if (damage_.rows.size() == damageRangesKept)
        damage_.everything = true;
    else
        damage_.rows.emplace_back(first, last);
}

void GridState::setRows(int rows) {
    if (rows < fixedRows)
        throw std::out_of_range("the grid keeps its header row");
    const int sourceRows = sourceRows_;
    if (rows - 1 < sourceRows_) {
        sourceRows_ = rows - 1;
        written_.erase(written_.lower_bound({rows, 0}), written_.end());
        tail_.clear();
    } else {
        tail_.resize(size_t(rows - 1 - sourceRows_));
        releaseStoredRows();
    }
    if (rows < rows_)
        dropFormatsFrom(rows);
    damage_.rowCount = damage_.rowCount || rows != rows_;
    // Logged rows the source took over now read as it stores them.
    if (sourceRows_ > sourceRows)
        damageRows(sourceRows + 1, sourceRows_);
    rows_ = rows;
    row_ = std::min(row_, rows_ - 1);
}

void GridState::releaseStoredRows() {
    if (!source_)
        return;
    const int stored = source_->rowCount() - sourceRows_;
    const int released = std::min(stored, heldRows() - heldRowsKept);
    if (released <= 0)
        return;
    tail_.erase(tail_.begin(), tail_.begin() + released);
    sourceRows_ += released;
}

void GridState::dropFormatsFrom(int row) {
    bold_.erase(bold_.lower_bound({row, 0}), bold_.end());
}

QString GridState::text(int row, int col) const {
    checkRow(row);
    checkCol(col);
    if (row == 0)
        return header_.cell(col);
    if (row <= sourceRows_) {
        if (const auto found = written_.find({row, col}); found != written_.end())
            return found->second;
        return source_ ? source_->text(row - 1, col) : QString();
    }
    return tail_[size_t(row - sourceRows_ - 1)].cell(col);
}

void GridState::setText(int row, int col, const QString& text) {
    checkRow(row);
    checkCol(col);
    if (row == 0)
        header_.setCell(col, text);
    else if (row <= sourceRows_)
        written_[{row, col}] = text;
    else
        tail_[size_t(row - sourceRows_ - 1)].setCell(col, text);
    if (row == 0)
        damage_.header = true;
    else
        damageRows(row, row);
}

void GridState::setRowTexts(int row, std::span<const QString> texts) {
    checkRow(row);
    if (!texts.empty())
        checkCol(int(texts.size()) - 1);
    if (row == 0 || row <= sourceRows_) {
        for (size_t col = 0; col < texts.size(); ++col)
            setText(row, int(col), texts[col]);
        return;
    }
    tail_[size_t(row - sourceRows_ - 1)].setCells(texts);
    damageRows(row, row);
}

void GridState::setCurrentRow(int row) {
    checkRow(row);
    row_ = row;
}

void GridState::setCurrentCol(int col) {
    checkCol(col);
    col_ = col;
}

bool GridState::bold(int row, int col) const {
    checkRow(row);
    checkCol(col);
    return bold_.count({row, col}) != 0;
}

void GridState::setCurrentBold(bool bold) {
    if (bold)
        bold_.insert({row_, col_});
    else
        bold_.erase({row_, col_});
    if (row_ == 0)
        damage_.header = true;
    else
        damageRows(row_, row_);
}

int GridState::colWidth(int col) const {
    checkCol(col);
    return widths_[size_t(col)];
}

void GridState::setColWidth(int col, int twips) {
    checkCol(col);
    if (twips < 0)
        throw std::out_of_range("a column width cannot be negative");
    widths_[size_t(col)] = twips;
    damage_.everything = true;
}

int GridState::colAlignment(int col) const {
    checkCol(col);
    return alignments_[size_t(col)];
}

void GridState::setColAlignment(int col, int alignment) {
    checkCol(col);
    if (alignment < 0 || alignment > generalAlignment)
        throw std::out_of_range("alignment codes run from 0 to 9");
    alignments_[size_t(col)] = alignment;
    damage_.everything = true;
}

void GridState::clear() {
    header_ = PackedRow();
    source_.reset();
    written_.clear();
    for (PackedRow& row : tail_)
        row = PackedRow();
    bold_.clear();
    damage_.everything = true;
}

void GridState::showRows(std::shared_ptr<GridRowSource> source) {
    sourceRows_ = source->rowCount();
    source_ = std::move(source);
    written_.clear();
    tail_.assign(1, PackedRow());
    dropFormatsFrom(fixedRows);
    rows_ = sourceRows_ + 2;
    row_ = std::min(row_, rows_ - 1);
    damage_.everything = true;
    damage_.rowCount = true;
}
