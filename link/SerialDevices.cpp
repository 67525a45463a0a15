/*
 * Lists the serial devices found under a root directory and words them for messages. serialDevices
 * walks the links in dev/serial/by-id first, then the tty names in dev, and passes each path
 * through belowRoot, so a device tree kept elsewhere reads like the machine's own. A device with a
 * by-id link can thus appear twice, as the link with its target and under its tty name. No list is
 * kept between calls: each one reads the directories afresh.
 */
#include "link/SerialDevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <array>

namespace {

// A path below root as the machine names it: "<root>/dev/ttyUSB0" is "/dev/ttyUSB0".
QString belowRoot(const QString& root, const QString& path) {
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    if (cleanRoot == QLatin1String("/"))
        return cleanPath;
    // The added slash keeps root /tmp/t from matching /tmp/tree. Cutting only the root's length
    // leaves the leading slash: /tmp/t/dev/ttyS0 becomes /dev/ttyS0. A path outside the root comes
    // back whole.
    if (cleanPath.startsWith(cleanRoot + u'/'))
        return cleanPath.mid(cleanRoot.size());
    return cleanPath;
}

// A UART the kernel names but that is not there reads type 0; where the kernel does
// not say, the device counts as there.
bool uartPresent(const QString& root, const QString& name) {
    QFile type(QDir(root).filePath(QStringLiteral("sys/class/tty/%1/type").arg(name)));
    if (!type.open(QIODevice::ReadOnly))
        return true;
    // The kernel ends the value with a newline, so it is trimmed before the comparison.
    return type.readAll().trimmed() != "0";
}

} // namespace

std::vector<SerialDevice> serialDevices(const QString& root) {
    std::vector<SerialDevice> devices;
    const QDir dev(QDir(root).filePath(QStringLiteral("dev")));
    // Without QDir::System, Qt leaves device nodes out of the listing.
    constexpr QDir::Filters entries = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;

    const QDir byId(dev.filePath(QStringLiteral("serial/by-id")));
    for (const QString& name : byId.entryList(entries, QDir::Name)) {
        const QFileInfo link(byId.filePath(name));
        // A name whose device has gone is not a device present.
        if (!link.exists())
            continue;
        const QString target = link.isSymLink() ? link.symLinkTarget() : QString();
        devices.push_back({belowRoot(root, link.filePath()),
                           target.isEmpty() ? QString() : belowRoot(root, target)});
    }

    static const QRegularExpression tty(QStringLiteral("^tty(USB|ACM|AMA|S)([0-9]+)$"));
    static const std::array<QString, 4> kinds{QStringLiteral("USB"), QStringLiteral("ACM"),
                                              QStringLiteral("AMA"), QStringLiteral("S")};
    struct Found {
        qsizetype kind;
        int number;
        QString name;
    };
    std::vector<Found> found;
    for (const QString& name : dev.entryList(entries)) {
        const QRegularExpressionMatch match = tty.match(name);
        if (!match.hasMatch() || !QFileInfo(dev.filePath(name)).exists())
            continue;
        // The expression admits just the spellings in kinds, so the search always hits; the index
        // is the sort rank, 0 for USB up to 3 for S.
        const qsizetype kind =
            std::find(kinds.begin(), kinds.end(), match.captured(1)) - kinds.begin();
        if (match.captured(1) == kinds[3] && !uartPresent(root, name))
            continue;
        found.push_back({kind, match.captured(2).toInt(), name});
    }
    // Numbers compare as integers, so ttyUSB2 comes before ttyUSB10, which an order by name would
    // reverse.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.number < b.number;
    });
    for (const Found& device : found)
        devices.push_back({belowRoot(root, dev.filePath(device.name)), QString()});
    return devices;
}

QString serialDeviceText(const SerialDevice& device) {
    return device.target.isEmpty() ? device.path
                                   : QStringLiteral("%1 (%2)").arg(device.path, device.target);
}

QString serialDevicesText(const std::vector<SerialDevice>& devices, int most) {
    QStringList shown;
    for (const SerialDevice& device : devices) {
        if (shown.size() == most)
            break;
        shown << serialDeviceText(device);
    }
    QString text = shown.join(QStringLiteral(", "));
    // Ten devices with most at 8 give eight names and " and 2 more".
    if (qsizetype(devices.size()) > shown.size())
        text += QStringLiteral(" and %1 more").arg(qsizetype(devices.size()) - shown.size());
    return text;
}
