#include "NumberedRows.h"
#include "model/GridState.h"
#include "model/PackedRow.h"

#include <QTest>
#include <algorithm>
#include <stdexcept>

namespace {

// What the view is told to redraw: "everything", else the header, the row count and the
// changed rows as ranges in order; "" for nothing.
QString described(const GridState::Damage& damage) {
    QStringList parts;
    if (damage.everything)
        parts << QStringLiteral("everything");
    if (damage.header && !damage.everything)
        parts << QStringLiteral("header");
    if (damage.rowCount)
        parts << QStringLiteral("rowCount");
    if (!damage.rows.empty() && !damage.everything) {
        std::vector<std::pair<int, int>> ranges = damage.rows;
        std::sort(ranges.begin(), ranges.end());
        QStringList rows;
        for (const auto& [first, last] : ranges)
            rows << QStringLiteral("%1-%2").arg(first).arg(last);
        parts << QStringLiteral("rows ") + rows.join(u' ');
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace

class GridStateTest : public QObject {
    Q_OBJECT
private slots:
    void packedRowCells_data();
    void packedRowCells();
    void newGridHasHeaderAndOneEmptyRow();
    void rowsGrowEmptyAndShrinkWithoutTrace();
    void cellsOutsideTheGridAreRefused_data();
    void cellsOutsideTheGridAreRefused();
    void sourceRowsFollowTheHeader();
    void textsWrittenIntoSourceRowsAreKept();
    void aRowWrittenAtOnce_data();
    void aRowWrittenAtOnce();
    void shrinkingIntoSourceRows();
    void clearEmptiesEveryCellAndFormatButKeepsRows();
    void boldAppliesToTheCurrentCell();
    void columnFormatsAreChecked();
    void sourceFailureReachesTheReader();
    void loggedRowsAreReadFromTheSourceOnceItHoldsThem_data();
    void loggedRowsAreReadFromTheSourceOnceItHoldsThem();
    void damage_data();
    void damage();
    void rowsTheSourceTakesOverAreDamaged();
};

// Each row writes "column=text" cells, or "cells=a|b|.." from the first column on at once,
// in order, and expects the row to read back as given.
void GridStateTest::packedRowCells_data() {
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QStringList>("cells");

    const QString long200(200, u'x');
    const QString long20000(20000, u'y');
    QTest::newRow("in order") << QStringList{"0=7", "1=22/12/26", "2=  23.5"}
                              << QStringList{"7", "22/12/26", "  23.5"};
    QTest::newRow("gap reads empty") << QStringList{"3=c"} << QStringList{"", "", "", "c"};
    QTest::newRow("overwrite longer and shorter")
        << QStringList{"0=a", "1=b", "2=c", "1=much longer", "0="}
        << QStringList{"", "much longer", "c"};
    QTest::newRow("empty write past the end adds nothing") << QStringList{"5="} << QStringList{};
    QTest::newRow("unicode") << QStringList{"0=°c", "1=温度"} << QStringList{"°c", "温度"};
    QTest::newRow("length over one byte")
        << QStringList{"0=" + long200, "1=z"} << QStringList{long200, "z"};
    QTest::newRow("length over two bytes")
        << QStringList{"1=" + long20000, "0=a", "2=b"} << QStringList{"a", long20000, "b"};
    QTest::newRow("cells at once")
        << QStringList{"cells=7|22/12/26|  23.5"} << QStringList{"7", "22/12/26", "  23.5"};
    QTest::newRow("cells at once keep the cells after them")
        << QStringList{"0=a", "1=b", "2=c", "3=d", "cells=x|much longer"}
        << QStringList{"x", "much longer", "c", "d"};
    QTest::newRow("cells at once over a shorter row")
        << QStringList{"0=a", "cells=p|q|r"} << QStringList{"p", "q", "r"};
    QTest::newRow("cells at once with empty ones")
        << QStringList{"0=a", "1=b", "2=c", "cells=||", "4=e"} << QStringList{"", "", "", "", "e"};
    QTest::newRow("cells at once with long ones")
        << QStringList{"cells=" + long20000 + "|" + long200, "3=z"}
        << QStringList{long20000, long200, "", "z"};
}

void GridStateTest::packedRowCells() {
    QFETCH(QStringList, writes);
    QFETCH(QStringList, cells);
    PackedRow row;
    for (const QString& write : writes) {
        const qsizetype equals = write.indexOf(u'=');
        const QString where = write.left(equals);
        const QString text = write.mid(equals + 1);
        if (where == QLatin1String("cells")) {
            const QStringList texts = text.split(u'|');
            row.setCells(std::span<const QString>(texts.constData(), size_t(texts.size())));
        } else {
            row.setCell(where.toInt(), text);
        }
    }
    for (int column = 0; column < cells.size(); ++column)
        QCOMPARE(row.cell(column), cells[column]);
    QCOMPARE(row.cell(int(cells.size())), QString());
    QCOMPARE(row.cell(int(cells.size()) + 40), QString());
}

void GridStateTest::newGridHasHeaderAndOneEmptyRow() {
    const GridState grid(2, 10);
    QCOMPARE(grid.rows(), 2);
    QCOMPARE(grid.cols(), 10);
    QCOMPARE(grid.sourceRows(), 0);
    for (int col = 0; col < 10; ++col) {
        QCOMPARE(grid.text(0, col), QString());
        QCOMPARE(grid.text(1, col), QString());
        QCOMPARE(grid.colWidth(col), GridState::defaultColWidth);
    }
}

void GridStateTest::rowsGrowEmptyAndShrinkWithoutTrace() {
    GridState grid(2, 3);
    grid.setText(1, 0, QStringLiteral("one"));
    grid.setRows(5);
    grid.setText(4, 2, QStringLiteral("four"));
    grid.setCurrentRow(4);
    grid.setCurrentCol(2);
    grid.setCurrentBold(true);
    QCOMPARE(grid.text(2, 1), QString());
    QCOMPARE(grid.text(4, 2), QStringLiteral("four"));

    grid.setRows(3);
    QCOMPARE(grid.currentRow(), 2);
    grid.setRows(5);
    QCOMPARE(grid.text(1, 0), QStringLiteral("one"));
    QCOMPARE(grid.text(4, 2), QString());
    QVERIFY(!grid.bold(4, 2));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, grid.setRows(0));
}

void GridStateTest::cellsOutsideTheGridAreRefused_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::newRow("row past the end") << 2 << 0;
    QTest::newRow("negative row") << -1 << 0;
    QTest::newRow("column past the end") << 0 << 10;
    QTest::newRow("negative column") << 1 << -1;
}

void GridStateTest::cellsOutsideTheGridAreRefused() {
    QFETCH(int, row);
    QFETCH(int, col);
    GridState grid(2, 10);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, grid.text(row, col));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, grid.setText(row, col, QStringLiteral("x")));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, grid.bold(row, col));
}

void GridStateTest::sourceRowsFollowTheHeader() {
    GridState grid(2, 10);
    grid.setText(0, 0, QStringLiteral("Sr No"));
    grid.setText(1, 0, QStringLiteral("left over"));
    grid.setRows(6);
    grid.showRows(std::make_shared<NumberedRows>(1000000));

    QCOMPARE(grid.rows(), 1000002);
    QCOMPARE(grid.sourceRows(), 1000000);
    QCOMPARE(grid.text(0, 0), QStringLiteral("Sr No"));
    QCOMPARE(grid.text(1, 0), QStringLiteral("r0c0"));
    QCOMPARE(grid.text(1000000, 9), QStringLiteral("r999999c9"));
    QCOMPARE(grid.text(1000001, 0), QString());

    grid.setText(1000001, 0, QStringLiteral("1000001"));
    grid.setRows(grid.rows() + 1);
    QCOMPARE(grid.text(1000001, 0), QStringLiteral("1000001"));
    QCOMPARE(grid.text(1000002, 0), QString());
}

void GridStateTest::textsWrittenIntoSourceRowsAreKept() {
    GridState grid(2, 10);
    auto source = std::make_shared<NumberedRows>(3);
    grid.showRows(source);
    grid.setText(2, 4, QStringLiteral("mine"));
    QCOMPARE(grid.text(2, 4), QStringLiteral("mine"));
    QCOMPARE(grid.text(2, 3), QStringLiteral("r1c3"));

    // Showing rows again replaces everything below the header.
    grid.showRows(std::make_shared<NumberedRows>(2));
    QCOMPARE(grid.rows(), 4);
    QCOMPARE(grid.text(2, 4), QStringLiteral("r1c4"));
    QCOMPARE(grid.text(3, 4), QString());
}

// A row written at once reads, and is redrawn, as the same texts written a cell at a time:
// a held row (with a cell beyond the texts written before), a row of the source, the header.
void GridStateTest::aRowWrittenAtOnce_data() {
    QTest::addColumn<int>("row");
    QTest::newRow("a held row") << 6;
    QTest::newRow("a row of the source") << 2;
    QTest::newRow("the header") << 0;
}

void GridStateTest::aRowWrittenAtOnce() {
    QFETCH(int, row);
    const QStringList texts{"5", "", "  23.5", QString(300, u'x'), ""};
    GridState byCell(2, 10);
    GridState atOnce(2, 10);
    for (GridState* grid : {&byCell, &atOnce}) {
        grid->showRows(std::make_shared<NumberedRows>(3));
        grid->setRows(8);
        grid->setText(row, 7, QStringLiteral("kept"));
        grid->takeDamage();
    }
    for (int col = 0; col < texts.size(); ++col)
        byCell.setText(row, col, texts[col]);
    atOnce.setRowTexts(row, std::span<const QString>(texts.constData(), size_t(texts.size())));
    for (int col = 0; col < 10; ++col)
        QCOMPARE(atOnce.text(row, col), byCell.text(row, col));
    QCOMPARE(atOnce.text(row, 7), QStringLiteral("kept"));
    QCOMPARE(described(atOnce.takeDamage()), described(byCell.takeDamage()));

    // Texts past the last column are refused, and nothing of them is written.
    const std::vector<QString> tooMany(11, QStringLiteral("no"));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, atOnce.setRowTexts(row, tooMany));
    QCOMPARE(atOnce.text(row, 0), QStringLiteral("5"));
}

void GridStateTest::shrinkingIntoSourceRows() {
    GridState grid(2, 10);
    grid.showRows(std::make_shared<NumberedRows>(10));
    grid.setText(8, 0, QStringLiteral("written"));
    grid.setRows(5);
    QCOMPARE(grid.sourceRows(), 4);
    QCOMPARE(grid.text(4, 0), QStringLiteral("r3c0"));
    grid.setRows(10);
    QCOMPARE(grid.text(5, 0), QString());
    QCOMPARE(grid.text(8, 0), QString());
}

void GridStateTest::clearEmptiesEveryCellAndFormatButKeepsRows() {
    GridState grid(2, 10);
    grid.setText(0, 1, QStringLiteral("Time And Date"));
    grid.setCurrentCol(1);
    grid.setCurrentBold(true);
    grid.setColWidth(1, 2000);
    grid.setColAlignment(1, 3);
    auto source = std::make_shared<NumberedRows>(5);
    grid.showRows(source);
    grid.setText(6, 2, QStringLiteral("  23.5"));
    grid.setRows(8);
    grid.setText(7, 2, QStringLiteral("  24"));

    grid.clear();
    QCOMPARE(grid.rows(), 8);
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 10; ++col)
            QCOMPARE(grid.text(row, col), QString());
    QCOMPARE(source->reads, 0);
    QVERIFY(!grid.bold(0, 1));
    QCOMPARE(grid.colWidth(1), 2000);
    QCOMPARE(grid.colAlignment(1), 3);

    grid.setText(3, 0, QStringLiteral("after clear"));
    QCOMPARE(grid.text(3, 0), QStringLiteral("after clear"));
}

void GridStateTest::boldAppliesToTheCurrentCell() {
    GridState grid(3, 10);
    for (int col = 0; col < 10; ++col) {
        grid.setCurrentRow(0);
        grid.setCurrentCol(col);
        grid.setCurrentBold(true);
    }
    QCOMPARE(grid.currentRow(), 0);
    QCOMPARE(grid.currentCol(), 9);
    QVERIFY(grid.currentBold());
    for (int col = 0; col < 10; ++col) {
        QVERIFY(grid.bold(0, col));
        QVERIFY(!grid.bold(1, col));
    }
    grid.setCurrentBold(false);
    QVERIFY(!grid.bold(0, 9));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, grid.setCurrentRow(3));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, grid.setCurrentCol(10));
}

void GridStateTest::columnFormatsAreChecked() {
    GridState grid(2, 10);
    QCOMPARE(grid.colAlignment(0), 9);
    grid.setColAlignment(0, 0);
    grid.setColAlignment(9, 8);
    QCOMPARE(grid.colAlignment(0), 0);
    QCOMPARE(grid.colAlignment(9), 8);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, grid.setColAlignment(0, 10));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, grid.setColAlignment(0, -1));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, grid.setColWidth(0, -5));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, grid.setColWidth(10, 900));
}

void GridStateTest::sourceFailureReachesTheReader() {
    GridState grid(2, 10);
    auto source = std::make_shared<NumberedRows>(4);
    source->failingRow = 2;
    grid.showRows(source);
    QCOMPARE(grid.text(2, 0), QStringLiteral("r1c0"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, grid.text(3, 0));
}

void GridStateTest::loggedRowsAreReadFromTheSourceOnceItHoldsThem_data() {
    QTest::addColumn<bool>("stored");
    QTest::newRow("every row stored") << true;
    QTest::newRow("no row stored") << false;
}

// Rows logged as the record log logs them: the last row written, then stored (or not),
// then the grid grown by one.
void GridStateTest::loggedRowsAreReadFromTheSourceOnceItHoldsThem() {
    QFETCH(bool, stored);
    GridState grid(2, 10);
    auto source = std::make_shared<NumberedRows>(5);
    grid.showRows(source);
    const int logged = GridState::heldRowsKept + 100;
    for (int n = 0; n < logged; ++n) {
        const int r = grid.rows() - 1;
        grid.setText(r, 0, QStringLiteral("held%1").arg(r));
        if (stored)
            source->grow();
        grid.setRows(grid.rows() + 1);
    }

    const int last = grid.rows() - 1;
    QCOMPARE(grid.rows(), 5 + logged + 2);
    QCOMPARE(grid.text(5, 0), QStringLiteral("r4c0"));
    QCOMPARE(grid.text(last, 0), QString());
    QCOMPARE(grid.text(last - 1, 0), QStringLiteral("held%1").arg(last - 1));
    if (stored) {
        // All but the newest rows are the source's; the grid holds a bounded number.
        QCOMPARE(grid.heldRows(), GridState::heldRowsKept);
        const int oldestHeld = last - GridState::heldRowsKept + 1;
        QCOMPARE(grid.text(oldestHeld, 0), QStringLiteral("held%1").arg(oldestHeld));
        QCOMPARE(grid.text(oldestHeld - 1, 0), QStringLiteral("r%1c0").arg(oldestHeld - 2));
        QCOMPARE(grid.text(6, 3), QStringLiteral("r5c3"));
    } else {
        QCOMPARE(grid.heldRows(), logged + 1);
        QCOMPARE(grid.text(6, 0), QStringLiteral("held6"));
    }
}

// Each change is "text R" (a cell of row R), "bold R" (the current cell, in row R), "rows N",
// "width", "alignment", "clear" or "show N" (N rows from a source), made on a grid of
// 1000 rows whose earlier damage was taken.
void GridStateTest::damage_data() {
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("damage");

    QTest::newRow("nothing") << QStringList{} << "";
    QTest::newRow("one cell") << QStringList{"text 5"} << "rows 5-5";
    QTest::newRow("the same row twice") << QStringList{"text 5", "text 5"} << "rows 5-5";
    QTest::newRow("neighbours join") << QStringList{"text 5", "text 6", "text 4"} << "rows 4-6";
    QTest::newRow("far-apart rows stay apart")
        << QStringList{"text 5", "text 900"} << "rows 5-5 900-900";
    QTest::newRow("a bold cell") << QStringList{"bold 12"} << "rows 12-12";
    QTest::newRow("a header cell") << QStringList{"text 0"} << "header";
    QTest::newRow("a bold header cell") << QStringList{"bold 0"} << "header";
    QTest::newRow("header and a row")
        << QStringList{"text 0", "text 999"} << "header; rows 999-999";
    QTest::newRow("more rows") << QStringList{"rows 1200"} << "rowCount";
    QTest::newRow("fewer rows") << QStringList{"rows 10"} << "rowCount";
    QTest::newRow("the same row count") << QStringList{"rows 1000"} << "";
    QTest::newRow("a logged row") << QStringList{"text 999", "rows 1001"}
                                  << "rowCount; rows 999-999";
    QTest::newRow("a column width") << QStringList{"width"} << "everything";
    QTest::newRow("a column alignment") << QStringList{"alignment"} << "everything";
    QTest::newRow("clear") << QStringList{"clear"} << "everything";
    QTest::newRow("rows from a source") << QStringList{"show 50"} << "everything; rowCount";
    QStringList scattered;
    for (int row = 10; row <= 10 * int(GridState::damageRangesKept + 1); row += 10)
        scattered << QStringLiteral("text %1").arg(row);
    QTest::newRow("more scattered rows than ranges kept") << scattered << "everything";
}

void GridStateTest::damage() {
    QFETCH(QStringList, changes);
    QFETCH(QString, damage);
    GridState grid(1000, 10);
    grid.takeDamage();
    for (const QString& change : changes) {
        const QStringList words = change.split(u' ');
        const int number = words.value(1).toInt();
        if (words[0] == QLatin1String("text")) {
            grid.setText(number, 0, QStringLiteral("x"));
        } else if (words[0] == QLatin1String("bold")) {
            grid.setCurrentRow(number);
            grid.setCurrentBold(true);
        } else if (words[0] == QLatin1String("rows")) {
            grid.setRows(number);
        } else if (words[0] == QLatin1String("width")) {
            grid.setColWidth(2, 900);
        } else if (words[0] == QLatin1String("alignment")) {
            grid.setColAlignment(2, 3);
        } else if (words[0] == QLatin1String("clear")) {
            grid.clear();
        } else if (words[0] == QLatin1String("show")) {
            grid.showRows(std::make_shared<NumberedRows>(number));
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown change ") + change));
        }
    }
    const GridState::Damage taken = grid.takeDamage();
    QCOMPARE(described(taken), damage);
    QCOMPARE(taken.any(), !damage.isEmpty());
    // Taken damage is gone.
    QVERIFY(!grid.takeDamage().any());
}

// Held rows the source has come to store read as it stores them from then on: the view
// draws them again, however far they are from the row just logged.
void GridStateTest::rowsTheSourceTakesOverAreDamaged() {
    GridState grid(2, 10);
    auto source = std::make_shared<NumberedRows>(0);
    grid.showRows(source);
    for (int n = 1; n < GridState::heldRowsKept; ++n) {
        grid.setText(n, 0, QStringLiteral("held%1").arg(n));
        source->grow();
        grid.setRows(grid.rows() + 1);
    }
    QCOMPARE(grid.sourceRows(), 0);
    grid.takeDamage();

    const int r = GridState::heldRowsKept;
    grid.setText(r, 0, QStringLiteral("held%1").arg(r));
    source->grow();
    grid.setRows(grid.rows() + 1);
    QCOMPARE(grid.sourceRows(), 1);
    QCOMPARE(grid.text(1, 0), QStringLiteral("r0c0"));
    QCOMPARE(described(grid.takeDamage()), QStringLiteral("rowCount; rows 1-1 %1-%1").arg(r));
}

QTEST_GUILESS_MAIN(GridStateTest)
#include "grid_state_test.moc"
