#pragma once

#include <QAbstractTableModel>
#include <QFont>

class GridState;

// The part of the records grid that is in view, as a model for the grid's two table
// views. However many rows the grid holds, the views only ever see the rows of one page,
// from the page's top row on, so their cost does not grow with the log.
class FlexGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    FlexGridModel(const GridState& state, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Shows a page of pageRows rows from grid row topRow on. The same page again only
    // follows the grid's row count: the rows in view are not redrawn.
    void setWindow(int topRow, int pageRows);
    void setFont(const QFont& font);

    // The grid changed: one cell, the texts of grid rows first to last, the texts or
    // formats of every cell.
    void cellChanged(int row, int col);
    void rowsChanged(int first, int last);
    void allChanged();

    static Qt::Alignment alignment(int code);

signals:
    // A row that came into view could not be read; the cells show empty.
    void readFailed(const QString& message) const;

private:
    void fitRowCount();

    const GridState& state_;
    int topRow_ = 1;
    int pageRows_ = 0;
    int shownRows_ = 0;
    QFont font_;
};
