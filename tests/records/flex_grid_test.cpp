#include "NumberedRows.h"
#include "records/FlexGrid.h"
#include "records/FlexGridModel.h"
#include "records/GridState.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>
#include <stdexcept>

namespace {

// What a view shows in its first row and in the header of a column.
QString shown(const QTableView* view, int row, int col) {
    return view->model()->index(row, col).data().toString();
}

} // namespace

class FlexGridTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void windowDefinition();
    void columnWidthsAreInTwips_data();
    void columnWidthsAreInTwips();
    void headerRowIsFixedAndBoldPerCell();
    void alignmentCodes_data();
    void alignmentCodes();
    void firstColumnStaysWhileOthersScrollSideways();
    void millionsOfRowsArePagedNotLaidOut();
    void everyRowHasTheSameHeight();
    void wheelAndKeysScrollRows_data();
    void wheelAndKeysScrollRows();
    void writtenCellsShowAtOnce();
    void unreadableRowsShowEmptyAndAreReported();
    void onlyRowsInViewThatChangedAreRedrawn();

private:
    std::unique_ptr<FlexGrid> grid;
};

void FlexGridTest::init() {
    grid = std::make_unique<FlexGrid>();
    grid->setGeometry(0, 32, 313, 441);
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
}

void FlexGridTest::cleanup() {
    grid.reset();
}

void FlexGridTest::windowDefinition() {
    QCOMPARE(grid->Rows(), 2);
    QCOMPARE(grid->Cols(), 10);
    QCOMPARE(grid->scrollingView()->model()->rowCount(), 1);
    QVERIFY(grid->scrollingView()->isColumnHidden(0));
    for (int col = 1; col < 10; ++col) {
        QVERIFY(!grid->scrollingView()->isColumnHidden(col));
        QVERIFY(grid->fixedColumnView()->isColumnHidden(col));
    }
    QVERIFY(!grid->fixedColumnView()->isColumnHidden(0));
}

void FlexGridTest::columnWidthsAreInTwips_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("twips");
    QTest::addColumn<int>("pixels");
    QTest::newRow("serial number") << 0 << 700 << 47;
    QTest::newRow("time and date") << 1 << 2000 << 133;
    QTest::newRow("reading") << 2 << 900 << 60;
    QTest::newRow("one pixel") << 9 << 15 << 1;
    QTest::newRow("hidden") << 5 << 0 << 0;
}

void FlexGridTest::columnWidthsAreInTwips() {
    QFETCH(int, col);
    QFETCH(int, twips);
    QFETCH(int, pixels);
    grid->setColWidth(col, twips);
    QCOMPARE(grid->ColWidth(col), twips);
    if (col == 0) {
        QCOMPARE(grid->fixedColumnView()->columnWidth(0), pixels);
        QCOMPARE(grid->fixedColumnView()->width(), pixels);
    } else {
        QCOMPARE(grid->scrollingView()->columnWidth(col), pixels);
    }
}

void FlexGridTest::headerRowIsFixedAndBoldPerCell() {
    grid->setTextMatrix(0, 0, QStringLiteral("Sr No"));
    grid->setTextMatrix(0, 1, QStringLiteral("Time And Date"));
    grid->setRow(0);
    grid->setCol(1);
    grid->setCellFontBold(true);
    QVERIFY(grid->CellFontBold());

    const QAbstractItemModel* model = grid->scrollingView()->model();
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Sr No"));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Time And Date"));
    QVERIFY(model->headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    QVERIFY(!model->headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    QCOMPARE(model->headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>().family(),
             grid->font().family());

    // A bold cell below the header is drawn bold too; the header row never scrolls away.
    grid->setRows(40);
    grid->setRow(3);
    grid->setCol(2);
    grid->setCellFontBold(true);
    QVERIFY(model->index(2, 2).data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!model->index(2, 3).data(Qt::FontRole).isValid());
    grid->setTopRow(20);
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Time And Date"));
}

void FlexGridTest::alignmentCodes_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("alignment");
    QTest::newRow("0 left top") << 0 << int(Qt::AlignLeft | Qt::AlignTop);
    QTest::newRow("1 left centre") << 1 << int(Qt::AlignLeft | Qt::AlignVCenter);
    QTest::newRow("2 left bottom") << 2 << int(Qt::AlignLeft | Qt::AlignBottom);
    QTest::newRow("3 centre top") << 3 << int(Qt::AlignHCenter | Qt::AlignTop);
    QTest::newRow("4 centre") << 4 << int(Qt::AlignHCenter | Qt::AlignVCenter);
    QTest::newRow("5 centre bottom") << 5 << int(Qt::AlignHCenter | Qt::AlignBottom);
    QTest::newRow("6 right top") << 6 << int(Qt::AlignRight | Qt::AlignTop);
    QTest::newRow("7 right centre") << 7 << int(Qt::AlignRight | Qt::AlignVCenter);
    QTest::newRow("8 right bottom") << 8 << int(Qt::AlignRight | Qt::AlignBottom);
    QTest::newRow("9 general") << 9 << int(Qt::AlignLeft | Qt::AlignVCenter);
}

void FlexGridTest::alignmentCodes() {
    QFETCH(int, code);
    QFETCH(int, alignment);
    grid->setColAlignment(4, code);
    QCOMPARE(grid->ColAlignment(4), code);
    const QAbstractItemModel* model = grid->scrollingView()->model();
    QCOMPARE(model->index(0, 4).data(Qt::TextAlignmentRole).value<Qt::Alignment>().toInt(),
             alignment);
    QCOMPARE(
        model->headerData(4, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>().toInt(),
        alignment);
}

void FlexGridTest::firstColumnStaysWhileOthersScrollSideways() {
    grid->setColWidth(0, 700);
    grid->setColWidth(1, 2000);
    for (int col = 2; col < 10; ++col)
        grid->setColWidth(col, 900);
    grid->setTextMatrix(1, 0, QStringLiteral("1"));
    QTRY_VERIFY(grid->scrollingView()->horizontalScrollBar()->maximum() > 0);

    QTableView* fixed = grid->fixedColumnView();
    const QRect before = fixed->geometry();
    grid->scrollingView()->horizontalScrollBar()->setValue(
        grid->scrollingView()->horizontalScrollBar()->maximum());
    QCOMPARE(fixed->geometry(), before);
    QCOMPARE(fixed->horizontalScrollBar()->value(), 0);
    QCOMPARE(fixed->columnViewportPosition(0), 0);
    QCOMPARE(shown(fixed, 0, 0), QStringLiteral("1"));
    QVERIFY(grid->scrollingView()->columnViewportPosition(1) < 0);
}

void FlexGridTest::millionsOfRowsArePagedNotLaidOut() {
    auto source = std::make_shared<NumberedRows>(3000000);
    grid->showRows(source);
    QCOMPARE(grid->Rows(), 3000002);

    const QTableView* view = grid->scrollingView();
    const int page = view->model()->rowCount();
    QVERIFY(page > 5);
    QVERIFY(page * grid->rowHeight() <= view->viewport()->height());
    QCOMPARE(grid->rowScrollBar()->pageStep(), page);
    QCOMPARE(grid->rowScrollBar()->maximum(), 3000001 - page);

    grid->setTopRow(2000000);
    QCOMPARE(grid->TopRow(), 2000000);
    QCOMPARE(shown(view, 0, 3), QStringLiteral("r1999999c3"));
    QCOMPARE(shown(grid->fixedColumnView(), 0, 0), QStringLiteral("r1999999c0"));

    // The last page ends with the empty row that takes the next record.
    grid->setTopRow(grid->Rows());
    QCOMPARE(grid->TopRow(), 3000002 - page);
    QCOMPARE(shown(view, page - 1, 0), QString());
    QCOMPARE(shown(view, page - 2, 0), QStringLiteral("r2999999c0"));
    QCoreApplication::processEvents();
    QVERIFY(source->reads < 100 * page);
}

void FlexGridTest::everyRowHasTheSameHeight() {
    grid->setRows(100);
    grid->setTextMatrix(1, 1, QStringLiteral("a long text that would wrap in a taller row"));
    const QTableView* views[] = {grid->fixedColumnView(), grid->scrollingView()};
    for (const QTableView* view : views) {
        QCOMPARE(view->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        for (int row = 0; row < view->model()->rowCount(); ++row)
            QCOMPARE(view->rowHeight(row), grid->rowHeight());
    }
    // Both views start their rows at the same height, so a row reads straight across.
    QCOMPARE(grid->fixedColumnView()->viewport()->geometry().top(),
             grid->scrollingView()->viewport()->geometry().top());
}

void FlexGridTest::wheelAndKeysScrollRows_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("topRow"); // -1: one page further, -2: the last page

    QTest::newRow("wheel down") << "wheel" << 4;
    QTest::newRow("down arrow") << "down" << 2;
    QTest::newRow("page down") << "pagedown" << -1;
    QTest::newRow("end") << "end" << -2;
}

void FlexGridTest::wheelAndKeysScrollRows() {
    QFETCH(QString, input);
    QFETCH(int, topRow);
    grid->showRows(std::make_shared<NumberedRows>(500));
    const int page = grid->rowScrollBar()->pageStep();
    QCOMPARE(grid->TopRow(), 1);

    if (input == QLatin1String("wheel")) {
        QWidget* viewport = grid->scrollingView()->viewport();
        const QPointF at(10, 30);
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &wheel);
    } else {
        const Qt::Key key = input == QLatin1String("down")       ? Qt::Key_Down
                            : input == QLatin1String("pagedown") ? Qt::Key_PageDown
                                                                 : Qt::Key_End;
        QTest::keyClick(grid.get(), key);
    }
    const int expected = topRow == -1 ? 1 + page : topRow == -2 ? 502 - page : topRow;
    QCOMPARE(grid->TopRow(), expected);
    QCOMPARE(shown(grid->scrollingView(), 0, 1), QStringLiteral("r%1c1").arg(expected - 1));
    QCOMPARE(grid->scrollingView()->verticalScrollBar()->value(), 0);
}

void FlexGridTest::writtenCellsShowAtOnce() {
    const QAbstractItemModel* model = grid->scrollingView()->model();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    grid->setTextMatrix(1, 2, QStringLiteral("  23.5"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("  23.5"));
    QCOMPARE(grid->TextMatrix(1, 2), QStringLiteral("  23.5"));

    grid->setRows(3);
    QCOMPARE(model->rowCount(), 2);
    grid->Clear();
    QCOMPARE(model->index(0, 2).data().toString(), QString());
    QCOMPARE(grid->Rows(), 3);
}

void FlexGridTest::unreadableRowsShowEmptyAndAreReported() {
    auto source = std::make_shared<NumberedRows>(50);
    source->failingRow = 0;
    QSignalSpy failures(grid.get(), &FlexGrid::readFailed);
    grid->showRows(source);
    QCOMPARE(shown(grid->scrollingView(), 0, 1), QString());
    QCOMPARE(shown(grid->scrollingView(), 1, 1), QStringLiteral("r1c1"));
    QTRY_VERIFY(!failures.isEmpty());
    QVERIFY(failures.first().first().toString().contains(QStringLiteral("damaged")));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, grid->TextMatrix(1, 0));
}

// Logging adds a row for every frame; rows below the page must not redraw the page.
void FlexGridTest::onlyRowsInViewThatChangedAreRedrawn() {
    auto source = std::make_shared<NumberedRows>(0);
    grid->showRows(source);
    const QAbstractItemModel* model = grid->scrollingView()->model();
    const int page = grid->rowScrollBar()->pageStep();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy headers(model, &QAbstractItemModel::headerDataChanged);
    // As the record log logs: the last row written, stored, then one more row.
    auto logRow = [&] {
        const int last = grid->Rows() - 1;
        grid->setTextMatrix(last, 0, QStringLiteral("held%1").arg(last));
        source->grow();
        grid->setRows(last + 2);
    };
    for (int n = 0; n < page; ++n)
        logRow();
    changed.clear();
    logRow();
    QCOMPARE(changed.count(), 0);
    QCOMPARE(headers.count(), 0);
    QCOMPARE(model->rowCount(), page);
    QCOMPARE(grid->rowScrollBar()->maximum(), grid->Rows() - 1 - page);

    // Once the rows in view are the source's, they are redrawn as it stores them.
    while (grid->Rows() - 2 < GridState::heldRowsKept - 1)
        logRow();
    changed.clear();
    logRow();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 0);
    QCOMPARE(shown(grid->scrollingView(), 0, 0), QStringLiteral("r0c0"));
    QCOMPARE(shown(grid->scrollingView(), 1, 0), QStringLiteral("held2"));

    // Rows shown in place of all the others redraw the whole page.
    changed.clear();
    grid->showRows(std::make_shared<NumberedRows>(1000));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(1).value<QModelIndex>().row(), page - 1);
    QCOMPARE(shown(grid->scrollingView(), 1, 0), QStringLiteral("r1c0"));
}

QTEST_MAIN(FlexGridTest)
#include "flex_grid_test.moc"
