#pragma once

#include <QColor>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QRect>
#include <QString>

class QWidget;

// The system colours the window is designed with, by their role.
namespace SystemColour {
QColor buttonText();
QColor buttonFace();
QColor activeBorder();
QColor activeTitleBar();
QColor toolTip();
QColor window();
} // namespace SystemColour

// The station's back colour, shared by the panels, the heater pictures and the window.
inline const QColor backColour{206, 207, 197};

// A panel with a caption in its own colour. The caption takes the panel's text colour,
// so every label inside names its own.
class Panel : public QGroupBox {
    Q_OBJECT
public:
    Panel(const QString& caption, const QRect& geometry, const QColor& captionColour,
          QWidget* parent);
};

// A plain label with a solid back colour; a text colour that is not valid takes the
// desktop's default text colour.
struct LabelLook {
    QColor back;
    QColor text;
    QFont font;
};
void styleLabel(QLabel* label, const QRect& geometry, const LabelLook& look);
template <class Label = QLabel>
Label* makeLabel(const QString& text, const QRect& geometry, const LabelLook& look,
                 QWidget* parent) {
    auto* label = new Label(text, parent);
    styleLabel(label, geometry, look);
    return label;
}

// Gives a control a solid back colour of its own.
void setBackColour(QWidget* control, const QColor& colour);
