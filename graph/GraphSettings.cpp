#include "graph/GraphSettings.h"

#include "settings/SettingsFile.h"
#include "settings/StateFile.h"

namespace {

const QString sectionName = QString::fromLatin1(GraphSettings::section);

// A size or place as kept: in the state file once kept there, else in the settings file.
class Kept {
public:
    Kept(const SettingsFile& settings, const StateFile& state)
        : settings_(settings)
        , state_(state)
        , inState_(state.contains(sectionName, QStringLiteral("width"))) {}

    bool contains(const char* key) const {
        const QString name = QString::fromLatin1(key);
        return inState_ ? state_.contains(sectionName, name)
                        : settings_.contains(sectionName, name);
    }
    int number(const char* key, int fallback, int least, int most) const {
        const QString name = QString::fromLatin1(key);
        const QVariant value =
            inState_ ? state_.value(sectionName, name) : settings_.value(sectionName, name);
        bool ok = false;
        const int number = value.toString().trimmed().toInt(&ok);
        return ok && number >= least && number <= most ? number : fallback;
    }

private:
    const SettingsFile& settings_;
    const StateFile& state_;
    bool inState_;
};

} // namespace

QStringList GraphSettings::keys() {
    return {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("width"),
            QStringLiteral("height")};
}

GraphSettings::GraphSettings(const SettingsFile& settings, StateFile& state)
    : settings_(settings)
    , state_(state) {}

QSize GraphSettings::size() const {
    const Kept kept(settings_, state_);
    return {kept.number("width", defaultWidth, 320, 16384),
            kept.number("height", defaultHeight, 240, 16384)};
}

std::optional<QPoint> GraphSettings::place() const {
    const Kept kept(settings_, state_);
    if (!kept.contains("x") || !kept.contains("y"))
        return std::nullopt;
    constexpr int far = 1 << 20;
    return QPoint(kept.number("x", 0, -far, far), kept.number("y", 0, -far, far));
}

bool GraphSettings::remember(const QRect& geometry) {
    return state_.keep(sectionName, {{QStringLiteral("x"), geometry.x()},
                                     {QStringLiteral("y"), geometry.y()},
                                     {QStringLiteral("width"), geometry.width()},
                                     {QStringLiteral("height"), geometry.height()}});
}
