#include "graph/GraphSettings.h"

#include "settings/SettingsFile.h"

namespace {

const QString section = QStringLiteral("graph");

int number(const SettingsFile& file, const char* key, int fallback, int least, int most) {
    bool ok = false;
    const int value = file.value(section, QString::fromLatin1(key), fallback).toInt(&ok);
    return ok && value >= least && value <= most ? value : fallback;
}

} // namespace

GraphSettings::GraphSettings(SettingsFile& file)
    : file_(file) {}

QSize GraphSettings::size() const {
    return {number(file_, "width", defaultWidth, 320, 16384),
            number(file_, "height", defaultHeight, 240, 16384)};
}

std::optional<QPoint> GraphSettings::place() const {
    if (!file_.contains(section, QStringLiteral("x")) ||
        !file_.contains(section, QStringLiteral("y")))
        return std::nullopt;
    constexpr int far = 1 << 20;
    return QPoint(number(file_, "x", 0, -far, far), number(file_, "y", 0, -far, far));
}

bool GraphSettings::remember(const QRect& geometry) {
    return file_.setValue(section, QStringLiteral("x"), geometry.x()) &&
           file_.setValue(section, QStringLiteral("y"), geometry.y()) &&
           file_.setValue(section, QStringLiteral("width"), geometry.width()) &&
           file_.setValue(section, QStringLiteral("height"), geometry.height());
}
