#pragma once

#include <QString>

// The device behind a port number. On Windows port n is COMn. Elsewhere the
// environment variable CALVENOR_COM<n> names the device when it is set (a USB adapter,
// a pseudo-terminal): it is set for one run, by hand or by a test, and so wins over the
// settings. Otherwise the device the settings gave port n (setPortDevice: [ports], or a
// device in [station] port), or else /dev/ttyS<n-1>.
QString deviceForPort(int port);

// The settings name the device of port n; an empty device takes the name back.
void setPortDevice(int port, const QString& device);

// The variable that maps port n, for messages that tell the operator how to change it.
QString portVariable(int port);
