#include "widgets/FlexGrid.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QVarLengthArray>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Room left of and right of a cell's text.
constexpr int textMargin = 3;

// A scroll bar that is redrawn only when what it shows changes: a grid that grows by a
// row for every logged frame changes its range all the time, but once the thumb is at
// its smallest and at the end, no pixel of it moves. Changes are judged once the handler
// that made them is done, so a range that grows and a value that follows it count once.
// Where only the thumb moved or shrank, only the part it left and the part it took are
// drawn again: the rest of a tall bar is groove, as it was.
class QuietScrollBar : public QScrollBar {
public:
    QuietScrollBar(Qt::Orientation orientation, QWidget* parent)
        : QScrollBar(orientation, parent) {
        check_.setSingleShot(true);
        check_.setInterval(0);
        connect(&check_, &QTimer::timeout, this, [this] {
            const Look now = look();
            if (now != drawn_)
                update(changedBy(now));
        });
    }

protected:
    void sliderChange(SliderChange change) override {
        if (change == SliderOrientationChange || !isVisible()) {
            QScrollBar::sliderChange(change);
            return;
        }
        if (!check_.isActive())
            check_.start();
    }
    void paintEvent(QPaintEvent* event) override {
        // A paint for something else (a hovered arrow) may leave a change undrawn: it is
        // asked for again once this paint is over.
        const Look now = look();
        if (QRegion(changedBy(now)).subtracted(event->region()).isEmpty())
            drawn_ = now;
        else if (!check_.isActive())
            check_.start();
        QScrollBar::paintEvent(event);
    }

private:
    struct Look {
        QRect thumb;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look&) const = default;
    };
    Look look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                value() == minimum(), value() == maximum()};
    }

    // What has to be drawn again to show `now` where `drawn_` is shown.
    QRect changedBy(const Look& now) const {
        if (now == drawn_)
            return {};
        const bool thumbOnly = now.atMinimum == drawn_.atMinimum &&
                               now.atMaximum == drawn_.atMaximum && drawn_.thumb.isValid();
        // Styles draw the thumb's edge and shadow a pixel or two outside its rectangle.
        constexpr int edge = 4;
        return thumbOnly ? (now.thumb | drawn_.thumb).adjusted(-edge, -edge, edge, edge) & rect()
                         : rect();
    }

    Look drawn_;
    QTimer check_;
};

} // namespace

// The drawing area: the header row, the fixed first column and the page of rows.
class FlexGrid::Canvas : public QWidget {
public:
    explicit Canvas(FlexGrid& grid)
        : QWidget(&grid)
        , grid_(grid) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        grid_.paintArea(painter, event->rect());
    }
    void wheelEvent(QWheelEvent* event) override {
        // Rows scroll with the row scroll bar, columns with the column scroll bar.
        const QPoint delta = event->angleDelta();
        QScrollBar* bar =
            std::abs(delta.y()) >= std::abs(delta.x()) ? grid_.rowScroll_ : grid_.colScroll_;
        QCoreApplication::sendEvent(bar, event);
    }

private:
    FlexGrid& grid_;
};

FlexGrid::FlexGrid(QWidget* parent)
    : FlexGrid(new GridState(2, 10), true, parent) {}

FlexGrid::FlexGrid(GridState& state, QWidget* parent)
    : FlexGrid(&state, false, parent) {}

FlexGrid::FlexGrid(GridState* state, bool owned, QWidget* parent)
    : QFrame(parent)
    , owned_(owned ? state : nullptr)
    , state_(*state) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    canvas_ = new Canvas(*this);
    rowScroll_ = new QuietScrollBar(Qt::Vertical, this);
    colScroll_ = new QScrollBar(Qt::Horizontal, this);
    colScroll_->setSingleStep(20);
    connect(rowScroll_, &QScrollBar::valueChanged, this, &FlexGrid::rowsScrolled);
    connect(colScroll_, &QScrollBar::valueChanged, canvas_, qOverload<>(&QWidget::update));
    state_.takeDamage();
    drawnRows_ = state_.rows();
    fitFont();
}

FlexGrid::~FlexGrid() = default;

QWidget* FlexGrid::drawingArea() const {
    return canvas_;
}

QString FlexGrid::TextMatrix(int row, int col) const {
    return state_.text(row, col);
}

void FlexGrid::setTextMatrix(int row, int col, const QString& text) {
    state_.setText(row, col, text);
    refresh();
}

int FlexGrid::Rows() const {
    return state_.rows();
}

void FlexGrid::setRows(int rows) {
    state_.setRows(rows);
    refresh();
}

int FlexGrid::Cols() const {
    return state_.cols();
}

int FlexGrid::ColWidth(int col) const {
    return state_.colWidth(col);
}

void FlexGrid::setColWidth(int col, int twips) {
    state_.setColWidth(col, twips);
    refresh();
}

int FlexGrid::ColAlignment(int col) const {
    return state_.colAlignment(col);
}

void FlexGrid::setColAlignment(int col, int alignment) {
    state_.setColAlignment(col, alignment);
    refresh();
}

int FlexGrid::Row() const {
    return state_.currentRow();
}

void FlexGrid::setRow(int row) {
    state_.setCurrentRow(row);
}

int FlexGrid::Col() const {
    return state_.currentCol();
}

void FlexGrid::setCol(int col) {
    state_.setCurrentCol(col);
}

bool FlexGrid::CellFontBold() const {
    return state_.currentBold();
}

void FlexGrid::setCellFontBold(bool bold) {
    state_.setCurrentBold(bold);
    refresh();
}

void FlexGrid::Clear() {
    state_.clear();
    refresh();
}

int FlexGrid::TopRow() const {
    return FixedRows + rowScroll_->value();
}

void FlexGrid::setTopRow(int row) {
    rowScroll_->setValue(row - FixedRows);
}

void FlexGrid::showRows(std::shared_ptr<GridRowSource> source) {
    state_.showRows(std::move(source));
    refresh();
}

Qt::Alignment FlexGrid::alignment(int code) {
    static constexpr Qt::Alignment horizontal[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    static constexpr Qt::Alignment vertical[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
    if (code < 0 || code > 8)
        return Qt::AlignLeft | Qt::AlignVCenter; // general
    return horizontal[code / 3] | vertical[code % 3];
}

void FlexGrid::refresh() {
    const GridState::Damage damage = state_.takeDamage();
    if (!damage.any())
        return;
    if (damage.rowCount) {
        // Rows shown afresh (start-up, delete all) start at the top, as they always did.
        const bool followingEnd =
            !damage.everything && rowScroll_->value() >= rowScroll_->maximum();
        fitRowScroll();
        if (followingEnd && rowScroll_->value() < rowScroll_->maximum())
            rowScroll_->setValue(rowScroll_->maximum());
        // The rows that came or went at the end.
        const int rows = state_.rows();
        updateRows(std::min(drawnRows_, rows) - 1, std::max(drawnRows_, rows) - 1);
        drawnRows_ = rows;
    }
    if (damage.everything) {
        fitLayout();
        canvas_->update();
        return;
    }
    if (damage.header)
        canvas_->update(0, 0, canvas_->width(), headerHeight_);
    for (const auto& [first, last] : damage.rows)
        updateRows(first, last);
}

int FlexGrid::columnPixels(int col) const {
    return int(std::lround(double(state_.colWidth(col)) / twipsPerPixel));
}

int FlexGrid::fixedWidth() const {
    int width = 0;
    for (int c = 0; c < std::min(FixedCols, Cols()); ++c)
        width += columnPixels(c);
    return width;
}

// The fixed columns stand at the left; the others start after them, moved by the
// column scroll bar.
int FlexGrid::columnLeft(int col) const {
    int x = 0;
    for (int c = 0; c < std::min(col, FixedCols); ++c)
        x += columnPixels(c);
    if (col < FixedCols)
        return x;
    x -= colScroll_->value();
    for (int c = FixedCols; c < col; ++c)
        x += columnPixels(c);
    return x;
}

QRect FlexGrid::rowRect(int row) const {
    if (row == 0)
        return {0, 0, canvas_->width(), headerHeight_};
    const int pageRow = row - TopRow();
    if (pageRow < 0 || pageRow >= pageRows_ || row >= state_.rows())
        return {};
    return {0, headerHeight_ + pageRow * rowHeight_, canvas_->width(), rowHeight_};
}

QRect FlexGrid::cellRect(int row, int col) const {
    const QRect line = rowRect(row);
    if (line.isEmpty() || col < 0 || col >= Cols())
        return {};
    return {columnLeft(col), line.top(), columnPixels(col), line.height()};
}

void FlexGrid::updateRows(int first, int last) {
    const int from = std::max(first, TopRow());
    const int to = std::min(last, TopRow() + pageRows_ - 1);
    if (from > to)
        return;
    const QRect top = rowRect(from);
    canvas_->update(0, top.top(), canvas_->width(), (to - from + 1) * rowHeight_);
}

void FlexGrid::fitFont() {
    texts_.clear();
    rowHeight_ = fontMetrics().height() + 3;
    QFont bold = font();
    bold.setBold(true);
    QStyleOptionHeader header;
    header.initFrom(this);
    header.fontMetrics = QFontMetrics(bold);
    header.text = QStringLiteral("Sr No");
    headerHeight_ =
        style()->sizeFromContents(QStyle::CT_HeaderSection, &header, QSize(), this).height();
    fitLayout();
}

// The drawing area takes what the frame leaves beside the row scroll bar and above the
// column scroll bar, which shows only when the columns are wider than the area.
void FlexGrid::fitLayout() {
    const QRect inside = contentsRect();
    const int barWidth = rowScroll_->sizeHint().width();
    const int barHeight = colScroll_->sizeHint().height();
    int columns = 0;
    for (int col = 0; col < Cols(); ++col)
        columns += columnPixels(col);
    const int areaWidth = inside.width() - barWidth;
    const bool sideways = columns > areaWidth;
    const int areaHeight = inside.height() - (sideways ? barHeight : 0);

    canvas_->setGeometry(inside.left(), inside.top(), areaWidth, areaHeight);
    rowScroll_->setGeometry(inside.left() + areaWidth, inside.top(), barWidth, areaHeight);
    colScroll_->setGeometry(inside.left(), inside.top() + areaHeight, areaWidth, barHeight);
    colScroll_->setVisible(sideways);
    {
        const QSignalBlocker quiet(colScroll_);
        colScroll_->setRange(0, std::max(0, columns - areaWidth));
        colScroll_->setPageStep(std::max(1, areaWidth - fixedWidth()));
    }
    pageRows_ = std::max(1, (areaHeight - headerHeight_) / rowHeight_);
    fitRowScroll();
    topRow_ = TopRow();
    canvas_->update();
}

// As many whole rows as the area has room for make a page; the scroll bar picks the
// page's first row.
void FlexGrid::fitRowScroll() {
    const QSignalBlocker quiet(rowScroll_);
    rowScroll_->setRange(0, std::max(0, state_.rows() - FixedRows - pageRows_));
    rowScroll_->setPageStep(pageRows_);
    if (TopRow() != topRow_)
        rowsScrolled(rowScroll_->value());
}

void FlexGrid::rowsScrolled(int value) {
    const int top = FixedRows + value;
    const int moved = top - topRow_;
    topRow_ = top;
    if (moved == 0)
        return;
    const QRect page(0, headerHeight_, canvas_->width(), pageRows_ * rowHeight_);
    // A scroll by less than a page keeps the rows already drawn, moved.
    if (std::abs(moved) < pageRows_)
        canvas_->scroll(0, -moved * rowHeight_, page);
    else
        canvas_->update(page);
}

void FlexGrid::paintArea(QPainter& painter, const QRect& area) {
    painter.fillRect(area, palette().color(QPalette::Base));
    if (area.top() < headerHeight_)
        paintHeader(painter, area);
    const int first = std::max(0, (area.top() - headerHeight_) / rowHeight_);
    const int last = std::min({pageRows_ - 1, (area.bottom() - headerHeight_) / rowHeight_,
                               state_.rows() - 1 - TopRow()});
    if (first <= last)
        paintRows(painter, TopRow() + first, TopRow() + last, area);
    if (!readFailure_.isEmpty()) {
        // Reported once the paint is over, never from inside it.
        QMetaObject::invokeMethod(
            this, [this, message = readFailure_] { emit readFailed(message); },
            Qt::QueuedConnection);
        readFailure_.clear();
    }
}

void FlexGrid::paintHeader(QPainter& painter, const QRect& area) {
    QStyleOptionHeader option;
    option.initFrom(this);
    option.state |= QStyle::State_Raised | QStyle::State_Horizontal;
    option.orientation = Qt::Horizontal;
    // Scrolling columns first, so the fixed column is drawn over them.
    for (int pass = 0; pass < 2; ++pass) {
        painter.save();
        if (pass == 0)
            painter.setClipRect(QRect(QPoint(fixedWidth(), 0), canvas_->rect().bottomRight()));
        for (int col = pass == 0 ? FixedCols : 0; col < (pass == 0 ? Cols() : FixedCols); ++col) {
            const QRect cell(columnLeft(col), 0, columnPixels(col), headerHeight_);
            if (cell.width() <= 0 || !cell.intersects(area))
                continue;
            QFont font = this->font();
            font.setBold(state_.bold(0, col));
            painter.setFont(font);
            option.fontMetrics = QFontMetrics(font);
            option.rect = cell;
            option.text = state_.text(0, col);
            option.textAlignment = alignment(state_.colAlignment(col));
            option.section = col;
            style()->drawControl(QStyle::CE_Header, &option, &painter, this);
        }
        painter.restore();
    }
}

// Rows first to last, all in view, where they meet the area, which was filled with the
// paper colour: each cell gets its text, and the lines below and right of it.
void FlexGrid::paintRows(QPainter& painter, int first, int last, const QRect& area) {
    struct Column {
        int col;
        int left;
        int width;
        Qt::Alignment alignment;
    };
    // Where the scrolling columns show: from the fixed columns' right edge to the area's.
    const int fixedRight = fixedWidth();
    QVarLengthArray<Column, 16> columns;
    for (int col = 0; col < Cols(); ++col) {
        const int left = columnLeft(col);
        const int width = columnPixels(col);
        if (width > 0 && left + width - 1 >= area.left() && left <= area.right())
            columns.append({col, left, width, alignment(state_.colAlignment(col))});
    }
    const int top = rowRect(first).top();
    const int bottom = rowRect(last).bottom();

    QFont plain = font();
    plain.setBold(false);
    QFont bold = font();
    bold.setBold(true);
    const QColor ink = palette().color(QPalette::Text);
    const QColor paper = palette().color(QPalette::Base);
    // Scrolling columns first, then the fixed one on fresh paper over what they left
    // beneath it.
    for (int pass = 0; pass < 2; ++pass) {
        painter.save();
        if (pass == 0)
            painter.setClipRect(
                QRect(QPoint(fixedRight, top), QPoint(canvas_->width() - 1, bottom)));
        for (const Column& column : columns)
            if (pass == 1 && column.col < FixedCols)
                painter.fillRect(QRect(column.left, top, column.width, bottom - top + 1), paper);
        for (int row = first; row <= last; ++row) {
            const int y = rowRect(row).top();
            for (const Column& column : columns) {
                if ((column.col < FixedCols) != (pass == 1))
                    continue;
                const QString text = readText(row, column.col);
                if (text.isEmpty())
                    continue;
                // The text starts a pixel below the cell's top; the rest of its room is
                // the cell's, less the margins and the line.
                const QRect box(column.left + textMargin, y + 1, column.width - 2 * textMargin - 1,
                                rowHeight_ - 2);
                texts_.drawFitted(painter, box, column.alignment, text,
                                  state_.bold(row, column.col) ? bold : plain, ink, paper);
            }
        }
        painter.restore();
    }

    QStyleOption option;
    option.initFrom(this);
    const QColor gridColour =
        QColor::fromRgba(QRgb(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    for (int row = first; row <= last; ++row)
        painter.fillRect(QRect(0, rowRect(row).bottom(), canvas_->width(), 1), gridColour);
    for (const Column& column : columns) {
        const int right = column.left + column.width - 1;
        if (column.col < FixedCols || right >= fixedRight)
            painter.fillRect(QRect(right, top, 1, bottom - top + 1), gridColour);
    }
}

QString FlexGrid::readText(int row, int col) {
    try {
        return state_.text(row, col);
    } catch (const std::exception& failure) {
        if (readFailure_.isEmpty())
            readFailure_ = QString::fromUtf8(failure.what());
        return {};
    }
}

QFont FlexGrid::cellFont(int row, int col) {
    QFont font = this->font();
    font.setBold(state_.bold(row, col));
    const QString text = readText(row, col);
    const qreal room = columnPixels(col) - 2 * textMargin - 1;
    return text.isEmpty() ? font : fittingFont(font, text, room, texts_);
}

void FlexGrid::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitFont();
}

void FlexGrid::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    fitLayout();
}

void FlexGrid::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        rowScroll_->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Down:
        rowScroll_->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_PageUp:
        rowScroll_->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        rowScroll_->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Home:
        rowScroll_->triggerAction(QAbstractSlider::SliderToMinimum);
        break;
    case Qt::Key_End:
        rowScroll_->triggerAction(QAbstractSlider::SliderToMaximum);
        break;
    case Qt::Key_Left:
        colScroll_->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Right:
        colScroll_->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    default:
        QFrame::keyPressEvent(event);
    }
}
