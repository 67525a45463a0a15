/*
 * Turns the section into one device path per port number and hands the paths to the port mapping.
 * read() gathers everything wrong in one pass, and apply() then sets every port, passing an empty
 * device for a port that has no key.
 */
#include "station/PortsSettings.h"

#include "link/PortMapping.h"
#include "settings/SettingsFile.h"

namespace {

const QString sectionName = QString::fromLatin1(PortsSettings::section);

} // namespace

QStringList PortsSettings::keys() {
    QStringList keys;
    for (int port = 1; port <= ports; ++port)
        keys << QString::number(port);
    return keys;
}

PortsSettings PortsSettings::read(const SettingsFile& file) {
    PortsSettings settings;
    QStringList problems = file.refused(sectionName);
    for (int port = 1; port <= ports; ++port) {
        const QString key = QString::number(port);
        const QString device = file.value(sectionName, key).toString().trimmed();
        if (device.isEmpty())
            continue;
        if (device.startsWith(u'/'))
            settings.devices[std::size_t(port)] = device;
        else
            problems << QStringLiteral("%1 = %2 is not the path of a device, such as "
                                       "/dev/serial/by-id/usb-... or /dev/ttyUSB0")
                            .arg(key, SettingsFile::quoted(device));
    }
    // One bad entry discards the good ones too: with 3 = /dev/ttyUSB1 and 4 = ttyUSB0, port 3 is
    // left without a device as well, and only the problem text remains.
    if (!problems.isEmpty()) {
        settings = PortsSettings{};
        settings.problem = QStringLiteral("In [ports] of %1: %2. The section is not used.")
                               .arg(file.path(), problems.join(QStringLiteral("; ")));
    }
    return settings;
}

void PortsSettings::apply() const {
    for (int port = 1; port <= ports; ++port)
        setPortDevice(port, devices[std::size_t(port)]);
}
