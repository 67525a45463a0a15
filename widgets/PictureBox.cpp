/*
 * Keeps one pixmap and paints it over the background that OwnBackground fills when the widget is
 * opaque.
 */
#include "widgets/PictureBox.h"

#include "widgets/OwnBackground.h"

#include <QPaintEvent>
#include <QPainter>

PictureBox::PictureBox(QWidget* parent)
    : QWidget(parent) {}

void PictureBox::setPicture(const QPixmap& picture) {
    if (picture.cacheKey() == picture_.cacheKey())
        return;
    picture_ = picture;
    // Each side grows separately: a 100x50 box given an 80x60 picture becomes 100x60.
    if (!picture_.isNull())
        resize(size().expandedTo(picture_.deviceIndependentSize().toSize()));
    update();
}

QSize PictureBox::sizeHint() const {
    return picture_.isNull() ? QWidget::sizeHint() : picture_.deviceIndependentSize().toSize();
}

bool PictureBox::event(QEvent* event) {
    OwnBackground::follow(*this, *event);
    return QWidget::event(event);
}

void PictureBox::paintEvent(QPaintEvent* event) {
    // An opaque widget gets no background from Qt, so it must fill even without a picture.
    if (picture_.isNull() && !testAttribute(Qt::WA_OpaquePaintEvent))
        return;
    QPainter painter(this);
    OwnBackground::fill(painter, *this, event->rect());
    painter.drawPixmap(0, 0, picture_);
}
