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

QPixmap heaterOffPicture() {
    return QPixmap(heater_off_xpm);
}

QPixmap heaterOnPicture() {
    return QPixmap(heater_on_xpm);
}

QCursor handCursor() {
    return QCursor(QPixmap(hand_cursor_xpm), handHotX, handHotY);
}
