#include "remote/RemoteSettings.h"

#include "settings/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

const QString sectionName = QString::fromLatin1(RemoteSettings::section);

// A value as written (see SettingsFile for quotes, commas and escapes).
QString text(const SettingsFile& file, const QString& key) {
    return file.value(sectionName, key).toString();
}

struct Url {
    bool tls = false;
    QString host;
    int port = 0;
};

// mqtt://host[:port] or mqtts://host[:port]; the host a name, an IPv4 address or an IPv6
// address in brackets. Returns why not, or an empty text.
QString parseUrl(const QString& url, Url& parsed) {
    if (url.contains(u'@'))
        return QStringLiteral("url holds a user name or password before \"@\"; write them as "
                              "username and password instead");
    // ASCII letters only, the scheme's in either case: a case-insensitive match would also
    // take letters that fold to them, such as the Kelvin sign in a host or a long s in the
    // scheme.
    static const QRegularExpression form(QStringLiteral(
        R"(^([mM][qQ][tT][tT][sS]?)://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9._-]+)(?::([0-9]{1,5}))?/?$)"));
    const QRegularExpressionMatch match = form.match(url);
    // Whatever follows "?" or "#" might be a secret: such a url is not quoted.
    const QString quoted = url.contains(u'?') || url.contains(u'#')
                               ? QStringLiteral("url")
                               : QStringLiteral("url %1").arg(SettingsFile::quoted(url));
    const QString expected =
        QStringLiteral("%1 is not of the form mqtt://host:port or mqtts://host:port").arg(quoted);
    if (!match.hasMatch())
        return expected;
    parsed.tls = match.captured(1).size() == 5;
    parsed.host = match.captured(2);
    if (parsed.host.startsWith(u'['))
        parsed.host = parsed.host.mid(1, parsed.host.size() - 2);
    if (match.hasCaptured(3)) {
        parsed.port = match.captured(3).toInt();
        if (parsed.port < 1 || parsed.port > 65535)
            return QStringLiteral("%1 has port %2; a port is 1 to 65535")
                .arg(quoted)
                .arg(parsed.port);
    } else {
        parsed.port = parsed.tls ? RemoteSettings::mqttsPort : RemoteSettings::mqttPort;
    }
    return {};
}

} // namespace

QString RemoteSettings::broker() const {
    const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
    return QStringLiteral("%1://%2:%3")
        .arg(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), shownHost)
        .arg(port);
}

QByteArray RemoteSettings::topic(const char* leaf) const {
    return "calvenor/" + station.toUtf8() + '/' + leaf;
}

QStringList RemoteSettings::keys() {
    return {QStringLiteral("url"),      QStringLiteral("station"), QStringLiteral("username"),
            QStringLiteral("password"), QStringLiteral("ca_file"), QStringLiteral("autostart"),
            QStringLiteral("discovery")};
}

RemoteSettingsReading readRemoteSettings(const SettingsFile& file) {
    RemoteSettingsReading reading;
    if (!file.problem().isEmpty()) {
        reading.outcome = RemoteSettingsReading::Outcome::Unreadable;
        reading.problem = file.problem();
        return reading;
    }
    if (const QStringList refused = file.refused(sectionName); !refused.isEmpty()) {
        reading.outcome = RemoteSettingsReading::Outcome::Invalid;
        reading.problem = refused.join(QStringLiteral("; "));
        return reading;
    }
    const QStringList keys = RemoteSettings::keys();
    const bool any = std::any_of(keys.begin(), keys.end(), [&](const QString& key) {
        return file.contains(sectionName, key);
    });
    if (!any)
        return reading;

    RemoteSettings& s = reading.settings;
    // Read first, so that start-up knows it was asked to start even when a later key is
    // wrong, and can say what is wrong.
    const QString autostart = text(file, QStringLiteral("autostart")).trimmed().toLower();
    s.autostart = autostart == QLatin1String("true");
    const auto invalid = [&reading](const QString& problem) {
        reading.outcome = RemoteSettingsReading::Outcome::Invalid;
        reading.problem = problem;
        return reading;
    };
    if (!autostart.isEmpty() && !s.autostart && autostart != QLatin1String("false"))
        return invalid(QStringLiteral("autostart is %1; it is true or false")
                           .arg(SettingsFile::quoted(autostart)));

    const QString url = text(file, QStringLiteral("url")).trimmed();
    if (url.isEmpty())
        return invalid(QStringLiteral("url is missing"));
    Url parsed;
    if (const QString why = parseUrl(url, parsed); !why.isEmpty())
        return invalid(why);
    s.tls = parsed.tls;
    s.host = parsed.host;
    s.port = parsed.port;

    s.station = text(file, QStringLiteral("station")).trimmed();
    static const QRegularExpression stationName(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    if (s.station.isEmpty())
        return invalid(QStringLiteral("station is missing"));
    if (!stationName.match(s.station).hasMatch())
        return invalid(QStringLiteral("station %1 is not 1 to 64 letters A-Z or a-z, digits, "
                                      "\"_\" or \"-\"")
                           .arg(SettingsFile::quoted(s.station)));

    s.username = text(file, QStringLiteral("username"));
    s.password = text(file, QStringLiteral("password"));
    if (s.username.isEmpty() && !s.password.isEmpty())
        return invalid(QStringLiteral("password is given without a username"));

    s.caFile = text(file, QStringLiteral("ca_file")).trimmed();
    if (!s.caFile.isEmpty()) {
        if (!s.tls)
            return invalid(QStringLiteral("ca_file is given but url is mqtt://, which is not "
                                          "encrypted; use mqtts://"));
        s.caFile = QDir::cleanPath(QFileInfo(file.path()).dir().absoluteFilePath(s.caFile));
        const QString native = QDir::toNativeSeparators(s.caFile);
        const QString shown =
            native.size() <= SettingsFile::quotedLength ? native : SettingsFile::quoted(native);
        // Only a file is opened: a device or a pipe named by mistake could block start-up.
        const QFileInfo info(s.caFile);
        if (info.exists() && !info.isFile())
            return invalid(QStringLiteral("ca_file %1 is not a file").arg(shown));
        QFile ca(s.caFile);
        if (!ca.open(QIODevice::ReadOnly))
            return invalid(
                QStringLiteral("ca_file %1 cannot be read: %2").arg(shown, ca.errorString()));
    }

    const QString discovery = text(file, QStringLiteral("discovery")).trimmed().toLower();
    if (discovery == QLatin1String("homeassistant"))
        s.homeAssistant = true;
    else if (!discovery.isEmpty() && discovery != QLatin1String("none"))
        return invalid(QStringLiteral("discovery is %1; it is homeassistant or none")
                           .arg(SettingsFile::quoted(discovery)));
    // A section [channels] that cannot be used is told at start-up; the channels keep
    // their own names here too.
    s.names = ChannelsSettings::read(file).names;

    reading.outcome = RemoteSettingsReading::Outcome::Read;
    return reading;
}

bool readableByOthers(const QString& path) {
#ifdef Q_OS_UNIX
    const QFileDevice::Permissions permissions = QFileInfo(path).permissions();
    return permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther);
#else
    Q_UNUSED(path);
    return false;
#endif
}
