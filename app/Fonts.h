#pragma once

#include <QFont>

// The window's fonts by the face names it was designed with, each in that face where it is
// installed. Where it is not, Arial, Times New Roman and Courier New come from the
// metric-compatible Liberation faces, MS Sans Serif and Comic Sans MS from the closest faces
// installed with the station.
QFont designFont(const QString& face, qreal points, bool bold = false, bool underline = false);
