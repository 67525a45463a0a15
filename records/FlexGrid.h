#pragma once

#include "records/GridState.h"

#include <QFrame>
#include <memory>

class FlexGridModel;
class QScrollBar;
class QTableView;

// The records grid control: a table of text cells with a fixed header row (row 0) and
// a fixed first column that does not scroll sideways. Rows and columns count from 0;
// column widths are in 1/1440 inch, 15 to a pixel.
//
// Every row has the same height and only the rows in view are laid out, so the grid
// shows millions of rows as quickly as a few; rows handed over with showRows() are
// read from their source as they come into view.
class FlexGrid : public QFrame {
    Q_OBJECT
public:
    static constexpr int FixedRows = 1;
    static constexpr int FixedCols = 1;
    static constexpr int twipsPerPixel = 15;

    // A grid as the window defines it: 2 rows and 10 columns.
    explicit FlexGrid(QWidget* parent = nullptr);
    ~FlexGrid() override;

    // A cell outside the grid throws std::out_of_range; a row that cannot be read from
    // its source throws std::runtime_error.
    QString TextMatrix(int row, int col) const;
    void setTextMatrix(int row, int col, const QString& text);
    int Rows() const;
    void setRows(int rows);
    int Cols() const;
    int ColWidth(int col) const;
    void setColWidth(int col, int twips);
    // 0 left top, 1 left centre, 2 left bottom, 3 centre top, 4 centre, 5 centre bottom,
    // 6 right top, 7 right centre, 8 right bottom, 9 general.
    int ColAlignment(int col) const;
    void setColAlignment(int col, int alignment);
    // The current cell, to which CellFontBold applies.
    int Row() const;
    void setRow(int row);
    int Col() const;
    void setCol(int col);
    bool CellFontBold() const;
    void setCellFontBold(bool bold);
    // Empties every cell and cell format; rows, columns, widths and alignment stay.
    void Clear();
    // The first row below the header that is in view.
    int TopRow() const;
    void setTopRow(int row);

    // Rows 1 to N become the source's N rows, read when they come into view, in place of
    // every row below the header, with one empty row after them: Rows becomes N + 2.
    void showRows(std::shared_ptr<GridRowSource> source);

    int rowHeight() const { return rowHeight_; }
    QTableView* fixedColumnView() const { return fixedView_; }
    QTableView* scrollingView() const { return view_; }
    QScrollBar* rowScrollBar() const { return rowScroll_; }

signals:
    // Rows that came into view could not be read from their source (they show empty);
    // raised after the paint that met the failure.
    void readFailed(const QString& message);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTableView* makeView();
    void fitFont();
    void fitPage();
    void applyColWidth(int col);

    GridState state_;
    FlexGridModel* model_;
    QTableView* fixedView_ = nullptr;
    QTableView* view_ = nullptr;
    QScrollBar* rowScroll_ = nullptr;
    int rowHeight_ = 16;
};
