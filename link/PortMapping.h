#pragma once

#include <QString>

// The device behind a port number. On Windows port n is COMn. Elsewhere the
// environment variable CALVENOR_COM<n> names the device when it is set (a USB adapter,
// a pseudo-terminal); otherwise the device the settings gave port n (setPortDevice), or
// else /dev/ttyS<n-1>.
QString deviceForPort(int port);

// The settings name the device of port n; an empty device takes the name back.
void setPortDevice(int port, const QString& device);

// The variable that maps port n, for messages that tell the operator how to change it.
QString portVariable(int port);
