#pragma once

class QEvent;
class QPainter;
class QRect;
class QWidget;

// For a control that draws every pixel of its box: where it fills its background with
// its back colour (auto-filled, opaque), it fills it in the painter it draws with, and
// the window makes no painter of its own to fill it first. Whether it does is settled
// when the control is first shown and whenever its palette changes.
namespace OwnBackground {

// Called from the control's event(): settles it on polish and on a palette change.
void follow(QWidget& control, const QEvent& event);
// Fills the area with the back colour, when the control fills its own.
void fill(QPainter& painter, const QWidget& control, const QRect& area);

} // namespace OwnBackground
