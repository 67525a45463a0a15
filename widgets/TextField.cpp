/*
 * A new text is only compared and stored here; paintEvent() later draws the frame and then the
 * text from the current members, keeping no layout between paints.
 */
#include "widgets/TextField.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

TextField::TextField(const QString& text, QWidget* parent)
    : QWidget(parent)
    , text_(text) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

void TextField::setText(QStringView text) {
    if (text == text_)
        return;
    // Reuses the stored text's room, so a character costs no allocation.
    text_.resize(0);
    text_.append(text);
    // A field hidden or wholly covered needs no request: Qt paints it when it is exposed, with the
    // text stored by then.
    if (isVisible() && !visibleRegion().isEmpty())
        update();
}

void TextField::setMultiLine(bool multiLine) {
    multiLine_ = multiLine;
    update();
}

void TextField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);
    // Keeps the text off the frame: a 100 by 20 field leaves 94 by 16.
    const QRect inside = rect().adjusted(3, 2, -3, -2);
    // Breaks at any character, so a long value without spaces still wraps.
    const int flags = multiLine_ ? int(Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere)
                                 : int(Qt::AlignLeft | Qt::AlignVCenter);
    painter.drawText(inside, flags, text_);
}
