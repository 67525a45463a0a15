#include "app/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>

namespace {

// Whether a face is installed, asked of the font database once per face: asking is slow,
// and the window asks for every control it makes. A font added later asks again.
bool installed(const QString& face) {
    static QHash<QString, bool> known;
    static const bool forgetsOnChange = [] {
        QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, [] { known.clear(); });
        return true;
    }();
    Q_UNUSED(forgetsOnChange);
    if (const auto found = known.constFind(face); found != known.constEnd())
        return *found;
    return *known.insert(face, QFontDatabase::hasFamily(face));
}

// The face itself where it is installed; otherwise the face that stands in for it.
QString installedFace(const QString& face) {
    if (installed(face))
        return face;
    static const QHash<QString, QString> substitutes = {
        {QStringLiteral("Arial"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")},
        {QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")},
        {QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue")},
    };
    return substitutes.value(face, face);
}

} // namespace

QFont designFont(const QString& face, qreal points, bool bold, bool underline) {
    const QString family = installedFace(face);
    QFont font(family);
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setUnderline(underline);
    font.setStyleStrategy(QFont::PreferAntialias);
    // MS Sans Serif sets a little narrower than the face that stands in for it; the
    // window's captions were sized to it.
    if (face == QLatin1String("MS Sans Serif") && family != face)
        font.setLetterSpacing(QFont::PercentageSpacing, 94);
    return font;
}
