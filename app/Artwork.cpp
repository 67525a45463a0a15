#include "app/Artwork.h"

#include "app/resources/hand_cursor.xpm"
#include "app/resources/heater_off.xpm"
#include "app/resources/heater_on.xpm"
#include "app/resources/window_icon.xpm"

namespace {

// The fingertip of the raised index finger in the hand artwork.
constexpr int handHotX = 12;
constexpr int handHotY = 9;

} // namespace

QPixmap windowIcon() {
    return QPixmap(window_icon_xpm);
}

// The heater pictures have no transparent pixels: 24 bits each, filled with the
// panel's colour where nothing is drawn.
QPixmap heaterOffPicture() {
    return QPixmap::fromImage(QImage(heater_off_xpm).convertToFormat(QImage::Format_RGB32));
}

QPixmap heaterOnPicture() {
    return QPixmap::fromImage(QImage(heater_on_xpm).convertToFormat(QImage::Format_RGB32));
}

QCursor handCursor() {
    return QCursor(QPixmap(hand_cursor_xpm), handHotX, handHotY);
}
