#pragma once

#include <QString>

// How this user gets the right to use a device it may not read and write, when the
// device's group may (serial ports belong to the group dialout on Debian): the words
// that finish "this user may not read and write the device", or empty when joining a
// group would not help.
QString devicePermissionHint(const QString& device);
