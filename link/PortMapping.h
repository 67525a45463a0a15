#pragma once

#include <QString>

// The device behind a port number. On Windows port n is COMn. Elsewhere the
// environment variable CALVENOR_COM<n> names the device when it is set (a USB adapter,
// a pseudo-terminal); otherwise port n is /dev/ttyS<n-1>.
QString deviceForPort(int port);

// The variable that maps port n, for messages that tell the operator how to change it.
QString portVariable(int port);
