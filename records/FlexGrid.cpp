#include "records/FlexGrid.h"

#include "records/FlexGridModel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableView>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

FlexGrid::FlexGrid(QWidget* parent)
    : QFrame(parent)
    , state_(2, 10)
    , model_(new FlexGridModel(state_, this)) {
    fixedView_ = makeView();
    view_ = makeView();
    rowScroll_ = new QScrollBar(Qt::Vertical, this);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(fixedView_);
    layout->addWidget(view_, 1);
    layout->addWidget(rowScroll_);

    // The first column lives in a view of its own beside the others, so it stays put
    // while they scroll sideways; both views show the same page of rows.
    fixedView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int col = FixedCols; col < Cols(); ++col)
        fixedView_->setColumnHidden(col, true);
    view_->setColumnHidden(0, true);
    for (int col = 0; col < Cols(); ++col)
        applyColWidth(col);

    connect(rowScroll_, &QScrollBar::valueChanged, this, [this] { fitPage(); });
    // Queued, so the report is not made from inside the paint that met the failure.
    connect(model_, &FlexGridModel::readFailed, this, &FlexGrid::readFailed, Qt::QueuedConnection);
    fitFont();
}

// The views outlive this destructor's members while QWidget tears them down; they must
// not read the grid's state after it is gone.
FlexGrid::~FlexGrid() {
    fixedView_->setModel(nullptr);
    view_->setModel(nullptr);
}

QTableView* FlexGrid::makeView() {
    auto* view = new QTableView(this);
    view->setModel(model_);
    view->setFrameShape(QFrame::NoFrame);
    view->setFocusPolicy(Qt::NoFocus);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setTextElideMode(Qt::ElideNone);
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setMinimumSectionSize(1);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setMinimumSectionSize(0);
    view->horizontalHeader()->setSectionsClickable(false);
    view->horizontalHeader()->setHighlightSections(false);
    view->viewport()->installEventFilter(this);
    return view;
}

QString FlexGrid::TextMatrix(int row, int col) const {
    return state_.text(row, col);
}

void FlexGrid::setTextMatrix(int row, int col, const QString& text) {
    state_.setText(row, col, text);
    model_->cellChanged(row, col);
}

int FlexGrid::Rows() const {
    return state_.rows();
}

void FlexGrid::setRows(int rows) {
    const int sourceRows = state_.sourceRows();
    state_.setRows(rows);
    fitPage();
    // Logged rows the source took over now read as it stores them.
    if (state_.sourceRows() > sourceRows)
        model_->rowsChanged(sourceRows + 1, state_.sourceRows());
}

int FlexGrid::Cols() const {
    return state_.cols();
}

int FlexGrid::ColWidth(int col) const {
    return state_.colWidth(col);
}

void FlexGrid::setColWidth(int col, int twips) {
    state_.setColWidth(col, twips);
    applyColWidth(col);
}

void FlexGrid::applyColWidth(int col) {
    const int pixels = int(std::lround(double(state_.colWidth(col)) / twipsPerPixel));
    view_->setColumnWidth(col, pixels);
    fixedView_->setColumnWidth(col, pixels);
    if (col < FixedCols)
        fixedView_->setFixedWidth(pixels);
}

int FlexGrid::ColAlignment(int col) const {
    return state_.colAlignment(col);
}

void FlexGrid::setColAlignment(int col, int alignment) {
    state_.setColAlignment(col, alignment);
    model_->allChanged();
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
    model_->cellChanged(Row(), Col());
}

void FlexGrid::Clear() {
    state_.clear();
    model_->allChanged();
}

int FlexGrid::TopRow() const {
    return FixedRows + rowScroll_->value();
}

void FlexGrid::setTopRow(int row) {
    rowScroll_->setValue(row - FixedRows);
}

void FlexGrid::showRows(std::shared_ptr<GridRowSource> source) {
    state_.showRows(std::move(source));
    fitPage();
    model_->allChanged();
}

void FlexGrid::fitFont() {
    rowHeight_ = fontMetrics().height() + 3;
    for (QTableView* view : {fixedView_, view_})
        view->verticalHeader()->setDefaultSectionSize(rowHeight_);
    model_->setFont(font());
    fitPage();
}

// As many whole rows as the view has room for make a page; the scroll bar picks the
// page's first row.
void FlexGrid::fitPage() {
    const int page = std::max(1, view_->viewport()->height() / rowHeight_);
    const int dataRows = state_.rows() - FixedRows;
    {
        const QSignalBlocker quiet(rowScroll_);
        rowScroll_->setRange(0, std::max(0, dataRows - page));
        rowScroll_->setPageStep(page);
    }
    model_->setWindow(TopRow(), page);
}

void FlexGrid::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fitFont();
}

bool FlexGrid::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && view_ != nullptr && watched == view_->viewport()) {
        fitPage();
    } else if (event->type() == QEvent::Wheel) {
        // The views never scroll up or down themselves: the row scroll bar does.
        const QPoint delta = static_cast<QWheelEvent*>(event)->angleDelta();
        if (std::abs(delta.y()) >= std::abs(delta.x())) {
            QCoreApplication::sendEvent(rowScroll_, event);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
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
        view_->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Right:
        view_->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    default:
        QFrame::keyPressEvent(event);
    }
}
