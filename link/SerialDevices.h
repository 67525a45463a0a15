#pragma once

#include <QString>
#include <vector>

// A serial device of this machine: a stable name under /dev/serial/by-id (an adapter's,
// the same whichever USB socket it is plugged into) with the device it leads to, or a
// device itself.
struct SerialDevice {
    QString path;   // "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
    QString target; // for a by-id name, the device it leads to ("/dev/ttyUSB0"); else empty
};

// The serial devices present: the by-id names first, in the order of their names, then
// the devices /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyAMA* and /dev/ttyS* that exist, each
// kind in the order of its numbers. A ttyS name that the kernel keeps for a UART that is
// not there (its type in /sys/class/tty is 0) is left out. `root` is where the
// file system's root stands: tests give a tree of their own; the paths given are those
// below it.
std::vector<SerialDevice> serialDevices(const QString& root = QStringLiteral("/"));

// One device as the operator reads it: "/dev/serial/by-id/usb-... (/dev/ttyUSB0)".
QString serialDeviceText(const SerialDevice& device);
// The devices for a message: "/dev/serial/by-id/usb-... (/dev/ttyUSB0), /dev/ttyUSB0, ...",
// the first `most` of them and how many more.
QString serialDevicesText(const std::vector<SerialDevice>& devices, int most = 8);
