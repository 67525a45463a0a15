#pragma once

#include <QByteArray>
#include <QString>
#include <span>

// The cell texts of one grid row kept in a single allocation: each cell is its UTF-8
// length (seven bits a byte) followed by its bytes. A row logged during a run costs
// about a hundred bytes instead of ten strings, which matters over weeks of logging.
class PackedRow {
public:
    QString cell(int column) const;
    void setCell(int column, const QString& text);
    // The row's cells, from the first on, replaced by these in one allocation: what a
    // logged row does, where a cell at a time would pack the row again for each.
    void setCells(std::span<const QString> texts);

private:
    // Where column's length starts and where the cell after it starts; both at the end
    // when the row holds fewer cells, which then counts them.
    struct Span {
        qsizetype begin;
        qsizetype end;
        bool present;
        int cells;
    };
    Span span(int column) const;
    // Reads the length at position, moving position past it.
    qsizetype readLength(qsizetype& position) const;

    QByteArray bytes_;
};
