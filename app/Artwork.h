#pragma once

#include <QCursor>
#include <QPixmap>

// The station's own pictures.
QPixmap windowIcon();       // 32 x 32, 16 colours: a green circuit board with chips
QPixmap heaterOffPicture(); // 61 x 24: white coil, black outline
QPixmap heaterOnPicture();  // 59 x 24: red coil with red heat marks
QCursor handCursor();       // 32 x 32 hand, hot spot at the fingertip (12, 9)
