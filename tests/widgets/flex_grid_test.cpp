#include "NumberedRows.h"
#include "model/GridState.h"
#include "widgets/FlexGrid.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <stdexcept>

namespace {

// Collects the paint events a widget receives and the region they painted.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* target)
        : QObject(target) {
        target->installEventFilter(this);
    }
    void clear() {
        paints = 0;
        painted = {};
    }
    int paints = 0;
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
};

// A window with the grid where the main window has it and a bystander far from it. Once a
// repaint of the bystander has gone through, every repaint the grid had asked for has
// gone through too.
struct Scene {
    QWidget window;
    FlexGrid* grid;
    QWidget* bystander = new QWidget(&window);
    PaintLog* bystanderPaints = new PaintLog(bystander);
    PaintLog* areaPaints;

    explicit Scene(GridState* state = nullptr)
        : grid(state != nullptr ? new FlexGrid(*state, &window) : new FlexGrid(&window))
        , areaPaints(new PaintLog(grid->drawingArea())) {
        window.resize(400, 480);
        grid->setGeometry(0, 32, 313, 441);
        bystander->setGeometry(380, 460, 10, 10);
    }
    // Shows the window and waits for its first paint; paints are counted from then on.
    bool show() {
        window.show();
        const bool shown = QTest::qWaitForWindowExposed(&window) && settle();
        areaPaints->clear();
        return shown;
    }
    bool settle() {
        bystanderPaints->clear();
        bystander->update();
        return QTest::qWaitFor([this] { return bystanderPaints->paints > 0; }, 10000);
    }
    // The band of the drawing area that shows rows below the header.
    QRect page() const {
        return {0, grid->headerHeight(), grid->drawingArea()->width(),
                grid->pageRows() * grid->rowHeight()};
    }
    // The band of rows first to last, counted from the page's top.
    QRect pageRows(int first, int last) const {
        return {0, grid->headerHeight() + first * grid->rowHeight(), grid->drawingArea()->width(),
                (last - first + 1) * grid->rowHeight()};
    }
    // The drawing area, or another part of the grid, as a fresh paint draws it.
    QImage drawn(QWidget* part = nullptr) const {
        part = part != nullptr ? part : grid->drawingArea();
        return part->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The drawing area, or another part, as the window's backing store holds it.
    QImage stored(const QWidget* part = nullptr) const {
        part = part != nullptr ? part : grid->drawingArea();
        const QPoint at = part->mapTo(&window, QPoint(0, 0));
        return window.screen()
            ->grabWindow(window.winId(), at.x(), at.y(), part->width(), part->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
};

bool isInk(QRgb pixel) {
    return qGray(pixel) < 128;
}

// The pixels of text in a cell, leaving out the grid lines on its right and bottom edge.
QRect inkIn(const QImage& image, const QRect& cell) {
    const QRect inside = cell.adjusted(0, 0, -1, -1).intersected(image.rect());
    QRect ink;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (isInk(image.pixel(x, y)))
                ink |= QRect(x, y, 1, 1);
    return ink;
}

// As the record log logs a frame: the last row written, stored, one more row after it;
// then the window shows what changed.
void logRow(GridState& state, NumberedRows& source, FlexGrid& grid) {
    const int last = state.rows() - 1;
    state.setText(last, 0, QStringLiteral("held%1").arg(last));
    source.grow();
    state.setRows(last + 2);
    grid.refresh();
}

bool covers(const QRegion& painted, const QRect& band) {
    return QRegion(band).subtracted(painted).isEmpty();
}

bool within(const QRegion& painted, const QRect& band) {
    return painted.subtracted(QRegion(band)).isEmpty();
}

QString rectText(const QRect& rect) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

} // namespace

class FlexGridTest : public QObject {
    Q_OBJECT
private slots:
    void windowDefinition();
    void columnWidthsAreInTwips_data();
    void columnWidthsAreInTwips();
    void headerRowIsFixedAndBoldPerCell();
    void alignmentCodes_data();
    void alignmentCodes();
    void firstColumnStaysWhileOthersScrollSideways();
    void everyColumnInViewShowsItsTextWhereverScrolled_data();
    void everyColumnInViewShowsItsTextWhereverScrolled();
    void millionsOfRowsArePagedNotLaidOut();
    void everyRowHasTheSameHeight();
    void wheelAndKeysScrollRows_data();
    void wheelAndKeysScrollRows();
    void writtenCellsShowAtOnce();
    void unreadableRowsShowEmptyAndAreReported();
    void tooLongTextIsDrawnSmaller_data();
    void tooLongTextIsDrawnSmaller();
    void changesShowOnRefresh();
    void followsTheEndOnlyWhenTheLastRowWasInView_data();
    void followsTheEndOnlyWhenTheLastRowWasInView();
    void scrollByLessThanAPageMovesTheDrawnPixels_data();
    void scrollByLessThanAPageMovesTheDrawnPixels();
    void rowsInViewTakenOverByTheSourceAreRedrawn();
    void rowsShownFromASourceRedrawThePage();
    void rowScrollBarShowsWhatAFreshPaintDraws_data();
    void rowScrollBarShowsWhatAFreshPaintDraws();
};

// The header row on top and the fixed first column at the left, then the other columns.
void FlexGridTest::windowDefinition() {
    Scene scene;
    QVERIFY(scene.show());
    const FlexGrid& grid = *scene.grid;
    QCOMPARE(grid.Rows(), 2);
    QCOMPARE(grid.Cols(), 10);
    QCOMPARE(grid.TopRow(), 1);
    QCOMPARE(grid.cellRect(0, 0), QRect(0, 0, 64, grid.headerHeight()));
    QCOMPARE(grid.cellRect(1, 0), QRect(0, grid.headerHeight(), 64, grid.rowHeight()));
    for (int col = 1; col < 10; ++col)
        QCOMPARE(grid.cellRect(1, col).left(), grid.cellRect(1, col - 1).right() + 1);
}

void FlexGridTest::columnWidthsAreInTwips_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("twips");
    QTest::addColumn<int>("pixels");
    QTest::newRow("serial number") << 0 << 700 << 47;
    QTest::newRow("time and date") << 1 << 2000 << 133;
    QTest::newRow("reading") << 2 << 900 << 60;
    QTest::newRow("one pixel") << 8 << 15 << 1;
    QTest::newRow("hidden") << 5 << 0 << 0;
}

void FlexGridTest::columnWidthsAreInTwips() {
    QFETCH(int, col);
    QFETCH(int, twips);
    QFETCH(int, pixels);
    Scene scene;
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    grid.setColWidth(col, twips);
    QCOMPARE(grid.ColWidth(col), twips);
    QCOMPARE(grid.cellRect(0, col).width(), pixels);
    QCOMPARE(grid.cellRect(1, col).width(), pixels);
    QCOMPARE(grid.cellRect(1, col + 1).left(), grid.cellRect(1, col).left() + pixels);
}

void FlexGridTest::headerRowIsFixedAndBoldPerCell() {
    Scene scene;
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    grid.setTextMatrix(0, 0, QStringLiteral("Sr No"));
    grid.setTextMatrix(0, 1, QStringLiteral("Time And Date"));
    grid.setRow(0);
    grid.setCol(1);
    grid.setCellFontBold(true);
    QVERIFY(grid.CellFontBold());
    QCOMPARE(grid.TextMatrix(0, 1), QStringLiteral("Time And Date"));
    QVERIFY(grid.cellFont(0, 1).bold());
    QVERIFY(!grid.cellFont(0, 0).bold());
    QCOMPARE(grid.cellFont(0, 1).family(), grid.font().family());

    // A bold cell below the header is drawn bold too; the header row never scrolls away.
    grid.setRows(100);
    grid.setRow(3);
    grid.setCol(2);
    grid.setCellFontBold(true);
    QVERIFY(grid.cellFont(3, 2).bold());
    QVERIFY(!grid.cellFont(3, 3).bold());
    const QRect header(0, 0, grid.drawingArea()->width(), grid.headerHeight());
    const QImage before = scene.drawn().copy(header);
    grid.setTopRow(20);
    QCOMPARE(grid.TopRow(), 20);
    QVERIFY(grid.cellRect(3, 2).isEmpty());
    QCOMPARE(grid.cellRect(20, 2).top(), grid.headerHeight());
    const QRect below = grid.cellRect(20, 1);
    QCOMPARE(grid.cellRect(0, 1), QRect(below.left(), 0, below.width(), grid.headerHeight()));
    QCOMPARE(scene.drawn().copy(header), before);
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

// Each code places a cell's text in its cell; here its place across the cell is looked at.
void FlexGridTest::alignmentCodes() {
    QFETCH(int, code);
    QFETCH(int, alignment);
    Scene scene;
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    grid.setColWidth(2, 1200);
    grid.setColAlignment(2, code);
    grid.setTextMatrix(1, 2, QStringLiteral("8"));
    QCOMPARE(grid.ColAlignment(2), code);
    QCOMPARE(int(FlexGrid::alignment(code)), alignment);

    const QRect cell = grid.cellRect(1, 2);
    const QRect ink = inkIn(scene.drawn(), cell);
    QVERIFY(!ink.isEmpty());
    const QString where = rectText(ink) + QStringLiteral(" in ") + rectText(cell);
    if (alignment & Qt::AlignHCenter)
        QVERIFY2(std::abs(ink.center().x() - cell.center().x()) <= 2, qPrintable(where));
    else if (alignment & Qt::AlignRight)
        QVERIFY2(ink.right() >= cell.right() - 8 && ink.right() < cell.right(), qPrintable(where));
    else
        QVERIFY2(ink.left() >= cell.left() && ink.left() <= cell.left() + 6, qPrintable(where));
}

void FlexGridTest::firstColumnStaysWhileOthersScrollSideways() {
    Scene scene;
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    grid.setColWidth(0, 700);
    grid.setColWidth(1, 2000);
    for (int col = 2; col < 10; ++col)
        grid.setColWidth(col, 900);
    grid.setTextMatrix(1, 0, QStringLiteral("1"));
    grid.setTextMatrix(1, 1, QStringLiteral("22/12/2026"));
    QScrollBar* sideways = grid.columnScrollBar();
    QVERIFY(sideways->isVisible());
    QVERIFY(sideways->maximum() > 0);

    const QRect fixed = grid.cellRect(1, 0);
    const QRect fixedColumn(0, 0, fixed.width(), grid.drawingArea()->height());
    const QImage before = scene.drawn().copy(fixedColumn);
    sideways->setValue(sideways->maximum());
    QCOMPARE(grid.cellRect(1, 0), fixed);
    QCOMPARE(grid.TextMatrix(1, 0), QStringLiteral("1"));
    QCOMPARE(scene.drawn().copy(fixedColumn), before);
    // The scrolled columns pass beneath the fixed one; the last one ends at the right edge.
    QVERIFY(grid.cellRect(1, 1).left() < fixed.right());
    QCOMPARE(grid.cellRect(1, 9).right(), grid.drawingArea()->width() - 1);
}

// Scrolled sideways, the scrolling columns pass beneath the fixed one and end at the
// area's right edge: each of them that is wholly in view shows its whole text, as it does
// unscrolled, the last one in view included.
void FlexGridTest::everyColumnInViewShowsItsTextWhereverScrolled_data() {
    QTest::addColumn<double>("scrolled"); // the part of the column scroll bar's range
    QTest::newRow("not scrolled") << 0.0;
    QTest::newRow("part-way") << 0.5;
    QTest::newRow("to the end") << 1.0;
}

void FlexGridTest::everyColumnInViewShowsItsTextWhereverScrolled() {
    QFETCH(double, scrolled);
    Scene scene;
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    grid.setColWidth(0, 700);
    grid.setColWidth(1, 2000);
    for (int col = 2; col < 10; ++col)
        grid.setColWidth(col, 900);
    grid.setRows(3);
    for (int row = 1; row < 3; ++row)
        for (int col = 0; col < 10; ++col)
            grid.setTextMatrix(row, col, QStringLiteral("100000.0"));
    // Every reading column is as wide and holds the same text, so each draws it alike.
    const int inkWidth = inkIn(scene.drawn(), grid.cellRect(1, 2)).width();
    QVERIFY(inkWidth > 20);

    QScrollBar* sideways = grid.columnScrollBar();
    QVERIFY(sideways->maximum() > 0);
    sideways->setValue(int(std::lround(scrolled * sideways->maximum())));
    const QImage drawn = scene.drawn();
    const int fixedRight = grid.cellRect(1, 0).right();
    const int areaRight = grid.drawingArea()->width() - 1;
    int lastInView = -1;
    for (int col = 2; col < 10; ++col) {
        const QRect cell = grid.cellRect(1, col);
        if (cell.left() <= fixedRight || cell.right() > areaRight)
            continue;
        lastInView = col;
        for (int row = 1; row < 3; ++row) {
            const QRect ink = inkIn(drawn, grid.cellRect(row, col));
            QVERIFY2(ink.width() == inkWidth,
                     qPrintable(QStringLiteral("row %1, Temp%2: ink %3 in %4, %5 pixels wide "
                                               "unscrolled")
                                    .arg(row)
                                    .arg(col - 1)
                                    .arg(rectText(ink), rectText(grid.cellRect(row, col)))
                                    .arg(inkWidth)));
        }
    }
    QVERIFY(lastInView >= 2);
    if (scrolled == 1.0)
        QCOMPARE(lastInView, 9);
}

void FlexGridTest::millionsOfRowsArePagedNotLaidOut() {
    Scene scene;
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    auto source = std::make_shared<NumberedRows>(3000000);
    grid.showRows(source);
    QCOMPARE(grid.Rows(), 3000002);

    const int page = grid.pageRows();
    QVERIFY(page > 5);
    QVERIFY(grid.headerHeight() + page * grid.rowHeight() <= grid.drawingArea()->height());
    QCOMPARE(grid.rowScrollBar()->pageStep(), page);
    QCOMPARE(grid.rowScrollBar()->maximum(), 3000001 - page);

    grid.setTopRow(2000000);
    QCOMPARE(grid.TopRow(), 2000000);
    QCOMPARE(grid.cellRect(2000000, 3).top(), grid.headerHeight());
    QCOMPARE(grid.TextMatrix(2000000, 3), QStringLiteral("r1999999c3"));

    // The last page ends with the empty row that takes the next record.
    grid.setTopRow(grid.Rows());
    QCOMPARE(grid.TopRow(), 3000002 - page);
    QCOMPARE(grid.cellRect(3000001, 0).top(), grid.headerHeight() + (page - 1) * grid.rowHeight());
    QCOMPARE(grid.TextMatrix(3000001, 0), QString());
    QCOMPARE(grid.TextMatrix(3000000, 0), QStringLiteral("r2999999c0"));
    source->reads = 0;
    QVERIFY(scene.settle());
    // Only the rows in view were read to be drawn.
    QVERIFY(source->reads > 0);
    QVERIFY2(source->reads <= 10 * 2 * page, qPrintable(QString::number(source->reads)));
}

void FlexGridTest::everyRowHasTheSameHeight() {
    Scene scene;
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    grid.setRows(100);
    grid.setTextMatrix(1, 1, QStringLiteral("a long text that would wrap in a taller row"));
    grid.setTopRow(1);
    for (int row = 1; row <= grid.pageRows(); ++row) {
        const QRect fixed = grid.cellRect(row, 0);
        QCOMPARE(fixed.height(), grid.rowHeight());
        QCOMPARE(fixed.top(), grid.headerHeight() + (row - 1) * grid.rowHeight());
        // A row reads straight across the fixed and the scrolling columns.
        QCOMPARE(grid.cellRect(row, 1).top(), fixed.top());
        QCOMPARE(grid.cellRect(row, 1).height(), grid.rowHeight());
    }
    QVERIFY(grid.cellRect(grid.pageRows() + 1, 0).isEmpty());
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
    Scene scene;
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    grid.showRows(std::make_shared<NumberedRows>(500));
    grid.setTopRow(1);
    const int page = grid.rowScrollBar()->pageStep();

    if (input == QLatin1String("wheel")) {
        QWidget* area = grid.drawingArea();
        const QPointF at(10, 30);
        QWheelEvent wheel(at, area->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(area, &wheel);
    } else {
        const Qt::Key key = input == QLatin1String("down")       ? Qt::Key_Down
                            : input == QLatin1String("pagedown") ? Qt::Key_PageDown
                                                                 : Qt::Key_End;
        QTest::keyClick(&grid, key);
    }
    const int expected = topRow == -1 ? 1 + page : topRow == -2 ? 502 - page : topRow;
    QCOMPARE(grid.TopRow(), expected);
    QCOMPARE(grid.cellRect(expected, 1).top(), grid.headerHeight());
}

// A written cell is drawn again, and only the row it is in.
void FlexGridTest::writtenCellsShowAtOnce() {
    Scene scene;
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    grid.setRows(10);
    QVERIFY(scene.settle());
    scene.areaPaints->clear();
    grid.setTextMatrix(2, 2, QStringLiteral("  23.5"));
    QCOMPARE(grid.TextMatrix(2, 2), QStringLiteral("  23.5"));
    QVERIFY(scene.settle());
    QVERIFY(covers(scene.areaPaints->painted, grid.cellRect(2, 2)));
    QVERIFY(within(scene.areaPaints->painted, scene.pageRows(1, 1)));

    grid.setRows(3);
    QCOMPARE(grid.Rows(), 3);
    QVERIFY(scene.settle());
    scene.areaPaints->clear();
    grid.Clear();
    QCOMPARE(grid.TextMatrix(2, 2), QString());
    QCOMPARE(grid.Rows(), 3);
    QVERIFY(scene.settle());
    QVERIFY(covers(scene.areaPaints->painted, grid.drawingArea()->rect()));
}

void FlexGridTest::unreadableRowsShowEmptyAndAreReported() {
    Scene scene;
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    auto source = std::make_shared<NumberedRows>(10);
    source->failingRow = 0;
    QSignalSpy failures(&grid, &FlexGrid::readFailed);
    grid.showRows(source);
    QTRY_VERIFY(!failures.isEmpty());
    QVERIFY(failures.first().first().toString().contains(QStringLiteral("damaged")));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, grid.TextMatrix(1, 0));
    QCOMPARE(grid.TextMatrix(2, 1), QStringLiteral("r1c1"));

    const QImage drawn = scene.drawn();
    for (int col = 0; col < 3; ++col) {
        QVERIFY(inkIn(drawn, grid.cellRect(1, col)).isEmpty());
        QVERIFY(!inkIn(drawn, grid.cellRect(2, col)).isEmpty());
    }
}

// A text that does not fit its cell is drawn in a smaller size of the same face, so a
// long number is never cut to a wrong one; a text that fits keeps the grid's size.
void FlexGridTest::tooLongTextIsDrawnSmaller_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("twips");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("smaller");

    QTest::newRow("a reading that fits") << 1 << 900 << "  23.5" << false << false;
    QTest::newRow("a long reading") << 1 << 900 << "  -123456.789" << false << true;
    QTest::newRow("a bold header that does not fit") << 0 << 700 << "Time And Date" << true << true;
    QTest::newRow("no text") << 1 << 900 << "" << false << false;
}

void FlexGridTest::tooLongTextIsDrawnSmaller() {
    QFETCH(int, row);
    QFETCH(int, twips);
    QFETCH(QString, text);
    QFETCH(bool, bold);
    QFETCH(bool, smaller);
    Scene scene;
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    grid.setColWidth(2, twips);
    grid.setTextMatrix(row, 2, text);
    grid.setRow(row);
    grid.setCol(2);
    grid.setCellFontBold(bold);

    const QFont font = grid.cellFont(row, 2);
    QCOMPARE(font.family(), grid.font().family());
    QCOMPARE(font.bold(), bold);
    if (smaller)
        QVERIFY(font.pointSizeF() < grid.font().pointSizeF());
    else
        QCOMPARE(font.pointSizeF(), grid.font().pointSizeF());
    const qreal room = grid.cellRect(row, 2).width() - 7; // the margins and the grid line
    QVERIFY2(
        QFontMetricsF(font).horizontalAdvance(text) <= room + 0.5,
        qPrintable(
            QStringLiteral("%1 in %2").arg(QFontMetricsF(font).horizontalAdvance(text)).arg(room)));
    if (row > 0)
        QVERIFY(inkIn(scene.drawn(), grid.cellRect(row, 3)).isEmpty());
}

// A grid that shows a state written elsewhere draws what changed once told to refresh.
void FlexGridTest::changesShowOnRefresh() {
    GridState state(2, 10);
    Scene scene(&state);
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    state.setRows(10);
    state.setText(3, 2, QStringLiteral("  23.5"));
    QVERIFY(scene.settle());
    QCOMPARE(scene.areaPaints->paints, 0);
    QCOMPARE(grid.TextMatrix(3, 2), QStringLiteral("  23.5"));

    grid.refresh();
    QVERIFY(scene.settle());
    QVERIFY(covers(scene.areaPaints->painted, grid.cellRect(3, 2)));
    QCOMPARE(grid.rowScrollBar()->maximum(), std::max(0, 9 - grid.pageRows()));
    QVERIFY(!inkIn(scene.drawn(), grid.cellRect(3, 2)).isEmpty());
}

// Rows are logged at the end. A grid showing its last row keeps showing it, drawing only
// the new rows; one the operator scrolled back stays where it is and draws nothing.
void FlexGridTest::followsTheEndOnlyWhenTheLastRowWasInView_data() {
    QTest::addColumn<QString>("view");
    QTest::addColumn<bool>("follows");
    QTest::newRow("the last row in view") << "end" << true;
    QTest::newRow("scrolled back to the first row") << "top" << false;
    QTest::newRow("scrolled back by one row") << "one back" << false;
}

void FlexGridTest::followsTheEndOnlyWhenTheLastRowWasInView() {
    QFETCH(QString, view);
    QFETCH(bool, follows);
    GridState state(2, 10);
    auto source = std::make_shared<NumberedRows>(0);
    state.showRows(source);
    Scene scene(&state);
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    const int page = grid.pageRows();
    // From the start the last row is in view, and stays in view as the rows pass a page.
    for (int n = 0; n < 3 * page; ++n)
        logRow(state, *source, grid);
    QCOMPARE(grid.TopRow(), grid.Rows() - page);

    if (view == QLatin1String("top"))
        grid.setTopRow(1);
    else if (view == QLatin1String("one back"))
        grid.setTopRow(grid.TopRow() - 1);
    const int top = grid.TopRow();
    for (int n = 0; n < 5; ++n) {
        QVERIFY(scene.settle());
        scene.areaPaints->clear();
        logRow(state, *source, grid);
        QVERIFY(scene.settle());
        const QRegion painted = scene.areaPaints->painted;
        if (!follows) {
            QCOMPARE(scene.areaPaints->paints, 0);
            continue;
        }
        const int logged = grid.Rows() - 2;
        QCOMPARE(grid.TopRow(), grid.Rows() - page);
        QCOMPARE(grid.cellRect(logged, 0).top(),
                 grid.headerHeight() + (page - 2) * grid.rowHeight());
        // The rows already drawn moved up; only the logged row and the empty one after it
        // are drawn.
        QVERIFY(covers(painted, grid.cellRect(logged, 0)));
        QVERIFY2(within(painted, scene.pageRows(page - 2, page - 1)),
                 qPrintable(rectText(painted.boundingRect())));
    }
    if (!follows) {
        QCOMPARE(grid.TopRow(), top);
        QCOMPARE(grid.rowScrollBar()->maximum(), grid.Rows() - 1 - page);
    }
    QCOMPARE(scene.stored(), scene.drawn());
}

// A scroll by less than a page moves the rows already drawn and draws only those that
// come into view; the pixels moved are those a fresh paint would draw.
void FlexGridTest::scrollByLessThanAPageMovesTheDrawnPixels_data() {
    QTest::addColumn<QString>("by"); // rows, or "page" and "page - 1"
    QTest::newRow("one row down") << "1";
    QTest::newRow("three rows down") << "3";
    QTest::newRow("two rows up") << "-2";
    QTest::newRow("a page less one row down") << "page - 1";
    QTest::newRow("a page down") << "page";
}

void FlexGridTest::scrollByLessThanAPageMovesTheDrawnPixels() {
    QFETCH(QString, by);
    Scene scene;
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    grid.showRows(std::make_shared<NumberedRows>(500));
    const int page = grid.pageRows();
    const int rows = by == QLatin1String("page")       ? page
                     : by == QLatin1String("page - 1") ? page - 1
                                                       : by.toInt();
    grid.setTopRow(100);
    QVERIFY(scene.settle());
    scene.areaPaints->clear();

    grid.setTopRow(100 + rows);
    QCOMPARE(grid.TopRow(), 100 + rows);
    QVERIFY(scene.settle());
    const QRect cameIntoView = std::abs(rows) >= page ? scene.page()
                               : rows > 0             ? scene.pageRows(page - rows, page - 1)
                                                      : scene.pageRows(0, -rows - 1);
    const QRegion painted = scene.areaPaints->painted;
    QVERIFY(covers(painted, cameIntoView));
    QVERIFY2(within(painted, cameIntoView), qPrintable(rectText(painted.boundingRect())));
    QCOMPARE(scene.stored(), scene.drawn());
}

// Once logged rows are read from the source, they are drawn again as it stores them,
// also when the operator has scrolled back to them.
void FlexGridTest::rowsInViewTakenOverByTheSourceAreRedrawn() {
    GridState state(2, 10);
    auto source = std::make_shared<NumberedRows>(0);
    state.showRows(source);
    Scene scene(&state);
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    for (int n = 1; n < GridState::heldRowsKept; ++n)
        logRow(state, *source, grid);
    grid.setTopRow(1);
    QVERIFY(scene.settle());
    scene.areaPaints->clear();

    logRow(state, *source, grid);
    QVERIFY(scene.settle());
    QCOMPARE(grid.TextMatrix(1, 0), QStringLiteral("r0c0"));
    QCOMPARE(grid.TextMatrix(2, 0), QStringLiteral("held2"));
    QVERIFY(covers(scene.areaPaints->painted, scene.pageRows(0, 0)));
    QVERIFY(within(scene.areaPaints->painted, scene.pageRows(0, 0)));
}

// Rows shown in place of all the others redraw the whole page.
void FlexGridTest::rowsShownFromASourceRedrawThePage() {
    Scene scene;
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    grid.showRows(std::make_shared<NumberedRows>(10));
    QVERIFY(scene.settle());
    scene.areaPaints->clear();
    grid.showRows(std::make_shared<NumberedRows>(1000));
    QVERIFY(scene.settle());
    QVERIFY(covers(scene.areaPaints->painted, scene.page()));
    QCOMPARE(grid.TextMatrix(2, 0), QStringLiteral("r1c0"));
    QCOMPARE(grid.rowScrollBar()->maximum(), 1001 - grid.pageRows());
}

// As rows are logged the row scroll bar's thumb shrinks and moves, then stays at its
// smallest; it is drawn again only where it changed, and the window shows what a fresh
// paint of the whole bar draws, whether the view follows the end or stays at the top.
void FlexGridTest::rowScrollBarShowsWhatAFreshPaintDraws_data() {
    QTest::addColumn<bool>("atTop");
    QTest::newRow("following the end") << false;
    QTest::newRow("at the top") << true;
}

void FlexGridTest::rowScrollBarShowsWhatAFreshPaintDraws() {
    QFETCH(bool, atTop);
    GridState state(2, 10);
    auto source = std::make_shared<NumberedRows>(0);
    state.showRows(source);
    Scene scene(&state);
    QVERIFY(scene.show());
    FlexGrid& grid = *scene.grid;
    QScrollBar* bar = grid.rowScrollBar();
    PaintLog barPaints(bar);
    for (int n = 0; n < 2 * grid.pageRows(); ++n)
        logRow(state, *source, grid);
    if (atTop)
        grid.setTopRow(1);

    bool partlyRedrawn = false;
    for (const int rows : {1, 2, 5, 20, 100, 400, 2000}) {
        QVERIFY(scene.settle());
        barPaints.clear();
        for (int n = 0; n < rows; ++n)
            logRow(state, *source, grid);
        // The bar judges its changes once the loop is back: twice settled, what it then
        // asked for has been drawn.
        QVERIFY(scene.settle());
        QVERIFY(scene.settle());
        QCOMPARE(grid.TopRow(), atTop ? 1 : grid.Rows() - grid.pageRows());
        partlyRedrawn =
            partlyRedrawn || (barPaints.paints > 0 && !covers(barPaints.painted, bar->rect()));
        QCOMPARE(scene.stored(bar), scene.drawn(bar));
    }
    QVERIFY(partlyRedrawn);
}

QTEST_MAIN(FlexGridTest)
#include "flex_grid_test.moc"
