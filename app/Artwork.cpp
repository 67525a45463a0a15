#include "app/Artwork.h"

QPixmap windowIcon()
{
    return QPixmap(32, 32);
}

QPixmap heaterOffPicture()
{
    return QPixmap(61, 24);
}

QPixmap heaterOnPicture()
{
    return QPixmap(59, 24);
}

QCursor handCursor()
{
    return QCursor(Qt::PointingHandCursor);
}
