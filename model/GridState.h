#pragma once

#include "model/PackedRow.h"

#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <utility>
#include <vector>

// Rows the grid shows without holding their texts: they are read when they come into view.
class GridRowSource {
public:
    virtual ~GridRowSource() = default;
    // May grow, by rows appended after those it had; they never change the rows before.
    virtual int rowCount() const = 0;
    // Throws std::runtime_error, whose what() tells the operator why, when the row cannot
    // be read.
    virtual QString text(int row, int column) = 0;
};

// Everything the records grid holds, without the widget: cell texts, bold cells, column
// widths and alignment, the row count and the current cell. Rows and columns count from
// 0; row 0 is the fixed header row.
//
// Rows 1 to sourceRows() come from a row source, or are blank after Clear; a text
// written into one of them is kept on its own. Rows below them are held as packed rows.
// When the grid grows and its source has come to hold some of the held rows (records
// logged and stored since), all but the newest heldRowsKept of those are read from the
// source from then on, so a grid that logs for weeks holds a bounded amount of text.
class GridState {
public:
    // What changed since the last takeDamage(), for the view that shows the grid.
    struct Damage {
        bool everything = false; // texts, formats or widths anywhere
        bool header = false;
        // Rows whose texts changed, as ranges first to last, in no order. Rows far apart
        // stay apart, so a change out of view never redraws the rows in view.
        std::vector<std::pair<int, int>> rows;
        bool rowCount = false;
        bool any() const { return everything || header || rowCount || !rows.empty(); }
    };
    static constexpr std::size_t damageRangesKept = 8;

    static constexpr int fixedRows = 1;
    static constexpr int defaultColWidth = 960; // 1/1440 inch
    static constexpr int heldRowsKept = 256;

    GridState(int rows, int cols);

    int rows() const { return rows_; }
    // Fewer rows drop the texts and formats of the rows removed; more add empty rows.
    void setRows(int rows);
    int cols() const { return cols_; }

    // Out-of-range cells throw std::out_of_range; a source that cannot be read throws.
    QString text(int row, int col) const;
    void setText(int row, int col, const QString& text);
    // Columns 0 to texts.size() - 1 of the row, as setText() would write them one by one.
    void setRowTexts(int row, std::span<const QString> texts);

    int currentRow() const { return row_; }
    int currentCol() const { return col_; }
    void setCurrentRow(int row);
    void setCurrentCol(int col);
    bool bold(int row, int col) const;
    // Applies to the current cell.
    bool currentBold() const { return bold(row_, col_); }
    void setCurrentBold(bool bold);

    int colWidth(int col) const;
    void setColWidth(int col, int twips);
    // The grid's alignment codes 0 to 9 (0 left top ... 3 centre top ... 9 general).
    int colAlignment(int col) const;
    void setColAlignment(int col, int alignment);

    // Empties every cell, the header row included, and drops every cell format; the row
    // and column counts, widths and alignment stay.
    void clear();
    // Rows 1 to N become the source's rows, in place of every row below the header,
    // followed by one empty row: Rows becomes N + 2.
    void showRows(std::shared_ptr<GridRowSource> source);
    int sourceRows() const { return sourceRows_; }
    // The rows below the source rows, whose texts the grid holds itself.
    int heldRows() const { return int(tail_.size()); }

    Damage takeDamage() { return std::exchange(damage_, Damage{}); }

private:
    void damageRows(int first, int last);
    void releaseStoredRows();
    void checkRow(int row) const;
    void checkCol(int col) const;
    void dropFormatsFrom(int row);

    int rows_;
    int cols_;
    int row_ = 0;
    int col_ = 0;
    PackedRow header_;
    std::shared_ptr<GridRowSource> source_; // none after Clear: the rows read empty
    int sourceRows_ = 0;
    std::map<std::pair<int, int>, QString> written_; // texts written into source rows
    std::deque<PackedRow> tail_;                     // rows sourceRows_ + 1 to rows_ - 1
    std::set<std::pair<int, int>> bold_;
    std::vector<int> widths_;
    std::vector<int> alignments_;
    Damage damage_;
};
