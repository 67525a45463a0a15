#pragma once

#include "model/GridState.h"
#include "widgets/TextCache.h"

#include <QFrame>
#include <memory>

class QScrollBar;

// The records grid control: a table of text cells with a fixed header row (row 0) and
// a fixed first column that does not scroll sideways. Rows and columns count from 0;
// column widths are in 1/1440 inch, 15 to a pixel.
//
// Every row has the same height and only the rows in view are drawn, so the grid shows
// millions of rows as quickly as a few; rows handed over with showRows() are read from
// their source as they come into view. A change redraws only the cells it changed; a
// scroll by a few rows moves the pixels already drawn and draws only the rows that come
// into view. A text that does not fit its cell is drawn in a smaller size of the same
// face, so a long number is never cut to a wrong one.
class FlexGrid : public QFrame {
    Q_OBJECT
public:
    static constexpr int FixedRows = 1;
    static constexpr int FixedCols = 1;
    static constexpr int twipsPerPixel = 15;

    // A grid as the window defines it: 2 rows and 10 columns.
    explicit FlexGrid(QWidget* parent = nullptr);
    // A grid that shows a state written elsewhere; refresh() shows what changed in it.
    explicit FlexGrid(GridState& state, QWidget* parent = nullptr);
    ~FlexGrid() override;

    // Shows what changed in the state since the last refresh. When the last row was in
    // view before rows were added, it is kept in view after; a grid scrolled back by the
    // operator stays where it is. Rows shown afresh start at the top.
    void refresh();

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

    static Qt::Alignment alignment(int code);

    // How the grid lays out what it shows, in the coordinates of its drawing area.
    int rowHeight() const { return rowHeight_; }
    int headerHeight() const { return headerHeight_; }
    // Whole rows below the header that the drawing area has room for.
    int pageRows() const { return pageRows_; }
    // Where a cell is drawn: a row in view or the header row; an empty rectangle for a
    // row out of view. A column scrolled off to the left starts left of the area.
    QRect cellRect(int row, int col) const;
    // The font a cell's text is drawn in: the grid's, bold where the cell is bold,
    // smaller where its text would not fit.
    QFont cellFont(int row, int col);
    QWidget* drawingArea() const;
    QScrollBar* rowScrollBar() const { return rowScroll_; }
    QScrollBar* columnScrollBar() const { return colScroll_; }

signals:
    // Rows that came into view could not be read from their source (they show empty);
    // raised after the paint that met the failure.
    void readFailed(const QString& message);

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Canvas;
    friend class Canvas;

    FlexGrid(GridState* state, bool owned, QWidget* parent);
    int columnPixels(int col) const;
    // The width of the fixed columns, where the scrolling columns pass beneath.
    int fixedWidth() const;
    int columnLeft(int col) const;
    void fitFont();
    void fitLayout();
    void fitRowScroll();
    void rowsScrolled(int value);
    void updateRows(int first, int last);
    QRect rowRect(int row) const;
    void paintArea(QPainter& painter, const QRect& area);
    void paintHeader(QPainter& painter, const QRect& area);
    void paintRows(QPainter& painter, int first, int last, const QRect& area);
    QString readText(int row, int col);

    std::unique_ptr<GridState> owned_;
    GridState& state_;
    Canvas* canvas_ = nullptr;
    QScrollBar* rowScroll_ = nullptr;
    QScrollBar* colScroll_ = nullptr;
    TextCache texts_;
    int rowHeight_ = 16;
    int headerHeight_ = 20;
    int pageRows_ = 1;
    int topRow_ = FixedRows; // the row the drawn pixels start with
    int drawnRows_ = 0;      // the row count the drawn pixels show
    QString readFailure_;
};
