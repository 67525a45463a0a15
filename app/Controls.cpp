#include "app/Controls.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>

namespace SystemColour {

QColor buttonText() {
    return QApplication::palette().color(QPalette::ButtonText);
}

QColor buttonFace() {
    return QApplication::palette().color(QPalette::Button);
}

// Qt has no roles for the window border and the title bar; these are the classic
// desktop's values.
QColor activeBorder() {
    return {212, 208, 200};
}

QColor activeTitleBar() {
    return {10, 36, 106};
}

QColor toolTip() {
    return QApplication::palette().color(QPalette::ToolTipBase);
}

QColor window() {
    return QApplication::palette().color(QPalette::Base);
}

} // namespace SystemColour

Panel::Panel(const QString& caption, const QRect& geometry, const QColor& captionColour,
             QWidget* parent)
    : QGroupBox(caption, parent) {
    setGeometry(geometry);
    setBackColour(this, backColour);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, captionColour);
    setPalette(palette);
}

void setBackColour(QWidget* control, const QColor& colour) {
    QPalette palette = control->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Button, colour);
    control->setPalette(palette);
    control->setAutoFillBackground(true);
}

void styleLabel(QLabel* label, const QRect& geometry, const LabelLook& look) {
    label->setGeometry(geometry);
    // Placed by its geometry alone: a label whose size may change asks its parent to lay
    // it out again with every new text, an event posted and a wake-up of the event loop
    // for nothing.
    label->setFixedSize(geometry.size());
    label->setFont(look.font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    if (look.back.isValid())
        setBackColour(label, look.back);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
                     look.text.isValid() ? look.text
                                         : QApplication::palette().color(QPalette::WindowText));
    label->setPalette(palette);
}
