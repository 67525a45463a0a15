#pragma once

#include "model/GridState.h"

#include <QString>
#include <stdexcept>

// Rows that say where they are ("r3c2"), counting how often they were read; one of them
// can be made unreadable, as a damaged record file would be.
class NumberedRows : public GridRowSource {
public:
    explicit NumberedRows(int rows)
        : rows_(rows) {}
    int rowCount() const override { return rows_; }
    // A row stored after the others.
    void grow() { ++rows_; }
    QString text(int row, int column) override {
        ++reads;
        if (row == failingRow)
            throw std::runtime_error("The record file cannot be read: the file is damaged.");
        return QStringLiteral("r%1c%2").arg(row).arg(column);
    }
    int reads = 0;
    int failingRow = -1;

private:
    int rows_;
};
