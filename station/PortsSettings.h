#pragma once

#include <QString>
#include <QStringList>
#include <array>

class SettingsFile;

// Section [ports] of the settings file: the device behind a port number, where it is not
// /dev/ttyS<n-1>. Every key may be left out:
//   3 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
//   4 = /dev/ttyUSB1
// The environment variable CALVENOR_COM<n> wins over these (PortMapping).
struct PortsSettings {
    static constexpr const char* section = "ports";
    static constexpr int ports = 12;

    // The device of port n at index n (1 to 12); empty where none is named.
    std::array<QString, ports + 1> devices{};
    // Why the section cannot be used as written, naming each key and its value; empty
    // when it can. A section that cannot be used names no device.
    QString problem;

    static QStringList keys();
    static PortsSettings read(const SettingsFile& file);
    // Gives each port its device (PortMapping), and takes back those no longer named.
    void apply() const;
};
