// A settings file's text through the reader (SettingsFile) and every section's reader:
// [modbus] (ModbusSettings), [remote] (readRemoteSettings) and [graph] (GraphSettings,
// with the state file, StateFile). Each value must be taken as the rules say or refused
// with a message that names its key or its line; every message stays within its bound;
// the reader's values agree with SettingsReference for the plain lines.
//
// The input is the settings text, unless its first byte is 0x01: then the next two bytes
// give the length of the settings text that follows them, and the rest is the state file,
// from which the graph window's size and place are read and kept again.

#include "FuzzApplication.h"
#include "SettingsReference.h"
#include "graph/GraphSettings.h"
#include "modbus/ModbusSettings.h"
#include "remote/RemoteSettings.h"
#include "settings/SettingsFile.h"
#include "settings/StateFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRect>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

namespace rules = settings_rules;

// What a message may be: parts that each quote at most SettingsFile::quotedLength
// characters of a value, a key and a section, beside the settings file's path; at most ten
// lines named, the rest counted.
constexpr qsizetype longestPart = 400;
// A problem of [remote] that names one value.
constexpr qsizetype longestRemoteProblem = 220;
constexpr qsizetype longestReason = 200;

std::unique_ptr<QTemporaryDir> folder;
QString settingsPath;
int stateFiles = 0;

QByteArray shown(const QString& text) {
    QString clipped = text.left(2000);
    for (QChar& c : clipped)
        if (c.category() == QChar::Other_Control && c != u'\n')
            c = u'?';
    return clipped.toUtf8();
}

void require(bool holds, const char* invariant, const QString& context = {}) {
    if (holds)
        return;
    std::fprintf(stderr, "settings invariant broken: %s\n", invariant);
    if (!context.isEmpty())
        std::fprintf(stderr, "  %s\n", shown(context).constData());
    std::abort();
}

// The message, the settings file's path taken out, has at most mostParts parts (when
// given) between the separators, none longer than longest, and no control character but
// its line breaks.
void requireBounded(const QString& message, const char* what, qsizetype longest,
                    QStringView separator = u"\n", qsizetype mostParts = -1) {
    QString text = message;
    text.replace(settingsPath, QStringLiteral("<path>"));
    const QList<QStringView> parts = QStringView(text).split(separator);
    bool fits = mostParts < 0 || parts.size() <= mostParts;
    for (const QStringView part : parts)
        fits = fits && part.size() <= longest;
    for (const QChar c : text)
        fits = fits && (c.category() != QChar::Other_Control || c == u'\n');
    require(fits, what, message);
}

bool names(const QString& message, const QString& key) {
    return message.contains(key + QStringLiteral(" = ")) || message.contains(key + u' ') ||
           message.contains(key + u':') || message.contains(key + u',') ||
           message.contains(key + u';');
}

// The first line of a section that was not used, as refused() names it.
QString firstRefusedLine(const SettingsFile& file, const QString& section) {
    for (const SettingsFile::Finding& finding : file.findings())
        if (finding.section == section && !finding.key.isEmpty())
            return QStringLiteral("line %1, ").arg(finding.line);
    return {};
}

void checkReader(const SettingsFile& file, const SettingsReference& reference) {
    require(file.problem().isEmpty(), "text of at most a megabyte is read", file.problem());
    for (auto it = reference.known().cbegin(); it != reference.known().cend(); ++it) {
        const QString& section = it.key().first;
        const QString& key = it.key().second;
        require(file.contains(section, key) &&
                    file.value(section, key).toString() == it.value().value,
                "a plain key = value line gives its value, blanks around it not counted",
                QStringLiteral("line %1: [%2] %3 = \"%4\", read \"%5\"")
                    .arg(it.value().line)
                    .arg(section, key, it.value().value, file.value(section, key).toString()));
    }
    int last = 0;
    for (const SettingsFile::Finding& finding : file.findings()) {
        require(finding.line > last && finding.line <= reference.lines(),
                "the lines not used are told in the order of the file, each once",
                QString::number(finding.line));
        require(!reference.plain(finding.line), "a plain line is used",
                QStringLiteral("line %1: %2").arg(finding.line).arg(finding.reason));
        requireBounded(finding.reason, "the reason a line is not used is short", longestReason);
        last = finding.line;
    }
    require(file.findings().size() <= std::size_t(SettingsFile::keptFindings),
            "at most keptFindings lines are kept");

    const SettingsFile::Known known = {
        {QString::fromLatin1(RemoteSettings::section), RemoteSettings::keys()},
        {QString::fromLatin1(ModbusSettings::section), ModbusSettings::keys()},
        {QString::fromLatin1(GraphSettings::section), GraphSettings::keys()}};
    const QString review = file.review(known);
    // Its first line, ten named and the count of the rest.
    requireBounded(review, "the review of the file is bounded", longestPart, u"\n", 12);
    if (!file.findings().empty()) {
        const int first = file.findings().front().line;
        // Fewer than ten lines stand before it, so it is among those named.
        require(first > 10 || review.contains(QStringLiteral("line %1:").arg(first)) ||
                    review.contains(QStringLiteral("line %1,").arg(first)),
                "the review names the first line not used", review);
    }
    for (const QString& section : known.keys()) {
        const QStringList refused = file.refused(section);
        require(refused.size() <= 11, "refused() names at most ten lines and counts the rest");
        for (const QString& line : refused)
            requireBounded(line, "what refused() says of a line is bounded", longestPart);
        const QString firstLine = firstRefusedLine(file, section);
        require(firstLine.isEmpty() == refused.isEmpty() &&
                    (firstLine.isEmpty() || refused.front().startsWith(firstLine)),
                "refused() names the section's first line not used", refused.join(u'\n'));
    }
}

void checkModbus(const SettingsFile& file) {
    const ModbusSettings settings = ModbusSettings::read(file);
    const QString section = QString::fromLatin1(ModbusSettings::section);
    const QString& problem = settings.problem;
    requireBounded(problem, "each part of the [modbus] problem is bounded", longestPart, u"; ");
    require(!problem.contains(u'\n') &&
                problem.size() <= settingsPath.size() + 11 * longestPart + 5 * longestRemoteProblem,
            "the [modbus] problem is one line, bounded", problem);
    const QString refusedLine = firstRefusedLine(file, section);
    require(refusedLine.isEmpty() || problem.contains(refusedLine),
            "a line of [modbus] not used is named with its number", problem);
    const auto given = [&](const char* key) {
        return file.contains(section, QString::fromLatin1(key));
    };
    const auto text = [&](const char* key) {
        return file.value(section, QString::fromLatin1(key)).toString();
    };
    bool valid = refusedLine.isEmpty();
    // A value given is taken as the rule reads it, or refused naming its key.
    const auto judged = [&](const char* key, auto read, auto taken) {
        if (!given(key))
            return;
        const QString named = QLatin1String(key) + QStringLiteral(" = ") +
                              SettingsFile::quoted(text(key)) + QStringLiteral(" is not ");
        const auto value = read(text(key));
        if (value) {
            require(!problem.contains(named), "a value that keeps the rule is not refused",
                    problem);
            if (problem.isEmpty())
                require(taken(*value), "a value that keeps the rule is taken as it reads", named);
        } else {
            valid = false;
            require(problem.contains(named),
                    "a value that breaks the rule is refused, naming its key",
                    named + QStringLiteral(" -> ") + problem);
        }
    };
    judged(
        "address",
        [](const QString& t) -> std::optional<QString> {
            const QString address = rules::trimmed(t);
            return rules::isIpAddress(address) ? std::optional(address) : std::nullopt;
        },
        [&](const QString& address) { return settings.address == address; });
    judged(
        "port", [](const QString& t) { return rules::whole(t, 1, 65535); },
        [&](int port) { return settings.port == port; });
    judged(
        "allow_writes", [](const QString& t) { return rules::flag(t); },
        [&](bool allow) { return settings.allowWrites == allow; });
    judged(
        "max_clients",
        [](const QString& t) { return rules::whole(t, 1, ModbusSettings::mostClients); },
        [&](int most) { return settings.maxClients == most; });
    judged(
        "autostart", [](const QString& t) { return rules::flag(t); },
        [&](bool autostart) { return settings.autostart == autostart; });
    require(valid == problem.isEmpty(), "[modbus] is refused exactly when a value breaks a rule",
            problem);
    if (problem.isEmpty()) {
        const ModbusSettings defaults;
        require((given("address") || settings.address == defaults.address) &&
                    (given("port") || settings.port == defaults.port) &&
                    (given("allow_writes") || !settings.allowWrites) &&
                    (given("max_clients") || settings.maxClients == defaults.maxClients) &&
                    (given("autostart") || !settings.autostart),
                "a key not given keeps its default");
    }
}

// Why [remote] cannot be used, by its rules in the order the reader takes them: the key
// the problem must name, or empty when it can be used.
QString remoteProblem(const SettingsFile& file, rules::Url& url) {
    const QString section = QString::fromLatin1(RemoteSettings::section);
    const auto text = [&](const char* key) {
        return file.value(section, QString::fromLatin1(key)).toString();
    };
    const QString autostart = rules::trimmed(text("autostart"));
    if (!autostart.isEmpty() && autostart.compare(u"true", Qt::CaseInsensitive) != 0 &&
        autostart.compare(u"false", Qt::CaseInsensitive) != 0)
        return QStringLiteral("autostart");
    const auto parsed = rules::url(rules::trimmed(text("url")));
    if (!parsed)
        return QStringLiteral("url");
    url = *parsed;
    if (!rules::isStationName(rules::trimmed(text("station"))))
        return QStringLiteral("station");
    if (text("username").isEmpty() && !text("password").isEmpty())
        return QStringLiteral("password");
    const QString ca = rules::trimmed(text("ca_file"));
    if (!ca.isEmpty()) {
        if (!url.tls)
            return QStringLiteral("ca_file");
        const QFileInfo info(QDir(folder->path()).absoluteFilePath(ca));
        if (!info.isFile() || !info.isReadable())
            return QStringLiteral("ca_file");
    }
    return {};
}

void checkRemote(const SettingsFile& file) {
    using Outcome = RemoteSettingsReading::Outcome;
    const RemoteSettingsReading reading = readRemoteSettings(file);
    const QString section = QString::fromLatin1(RemoteSettings::section);
    const QString& problem = reading.problem;
    const QString refusedLine = firstRefusedLine(file, section);
    bool any = false;
    for (const QString& key : RemoteSettings::keys())
        any = any || file.contains(section, key);
    if (!refusedLine.isEmpty()) {
        require(reading.outcome == Outcome::Invalid && problem.startsWith(refusedLine),
                "a line of [remote] not used is named with its number", problem);
        require(problem == file.refused(section).join(QStringLiteral("; ")),
                "the [remote] problem names the lines not used", problem);
        return;
    }
    requireBounded(problem, "the [remote] problem is bounded", longestRemoteProblem);
    if (!any) {
        require(reading.outcome == Outcome::Missing, "[remote] without its keys is missing");
        return;
    }
    rules::Url url;
    const QString wrong = remoteProblem(file, url);
    if (!wrong.isEmpty()) {
        require(reading.outcome == Outcome::Invalid && names(problem, wrong),
                "a value of [remote] that breaks its rule is refused, naming its key",
                wrong + QStringLiteral(" -> ") + problem);
    } else {
        const RemoteSettings& s = reading.settings;
        require(reading.outcome == Outcome::Read && s.tls == url.tls && s.host == url.host &&
                    s.port == url.port,
                "[remote] that keeps every rule is read as it is written", problem);
    }
    // The password is never told: a long one found in no other value nor in the path.
    const QString password = file.value(section, QStringLiteral("password")).toString();
    bool elsewhere = settingsPath.contains(password);
    for (const QString& key : RemoteSettings::keys())
        if (key != u"password")
            elsewhere = elsewhere || file.value(section, key).toString().contains(password);
    require(password.size() < 12 || elsewhere || !problem.contains(password),
            "the password is never shown", problem);
}

// With no state file, the graph window's size and place come from [graph] of the settings
// file, as an older station kept them: a plain value in range is taken, any other gives
// the default.
void checkGraphFromSettings(const GraphSettings& graph, const SettingsReference& reference) {
    const QString section = QString::fromLatin1(GraphSettings::section);
    const auto known = [&](const char* key) {
        return reference.known().value({section, QString::fromLatin1(key)}).line > 0;
    };
    const auto expected = [&](const char* key, int fallback, int least, int most) {
        const QString value = reference.known().value({section, QString::fromLatin1(key)}).value;
        return rules::whole(value, least, most).value_or(fallback);
    };
    const QSize size = graph.size();
    if (known("width"))
        require(size.width() == expected("width", GraphSettings::defaultWidth, 320, 16384),
                "a plain width in [graph] is taken in range, else the default");
    if (known("height"))
        require(size.height() == expected("height", GraphSettings::defaultHeight, 240, 16384),
                "a plain height in [graph] is taken in range, else the default");
    if (known("x") && known("y")) {
        constexpr int far = 1 << 20;
        require(graph.place() == QPoint(expected("x", 0, -far, far), expected("y", 0, -far, far)),
                "a plain place in [graph] is taken in range, else 0");
    }
}

void checkGraph(const SettingsFile& file, const SettingsReference& reference,
                const QByteArray* stateText) {
    const QString statePath = folder->filePath(QStringLiteral("calvenor.state"));
    if (stateText) {
        QFile state(statePath);
        require(state.open(QIODevice::WriteOnly) && state.write(*stateText) == stateText->size(),
                "the state file can be written");
        // A time of its own for every state file, so that none is taken for the one before.
        state.setFileTime(QDateTime::fromSecsSinceEpoch(++stateFiles),
                          QFileDevice::FileModificationTime);
    }
    {
        StateFile state(statePath);
        GraphSettings graph(file, state);
        const QSize size = graph.size();
        require(size.width() >= 320 && size.width() <= 16384 && size.height() >= 240 &&
                    size.height() <= 16384,
                "the graph window's size is within its bounds");
        if (const auto place = graph.place())
            require(std::abs(place->x()) <= 1 << 20 && std::abs(place->y()) <= 1 << 20,
                    "the graph window's place is within its bounds");
        if (!stateText)
            checkGraphFromSettings(graph, reference);
        if (stateText) {
            const QRect kept(QPoint(size.width() - 1000, -size.height()), size);
            require(graph.remember(kept), "the graph window's place is kept", state.problem());
            StateFile again(statePath);
            const GraphSettings reread(file, again);
            require(reread.size() == kept.size() && reread.place() == kept.topLeft(),
                    "the graph window's size and place read back as they were kept");
        }
    }
    if (stateText) {
        QFile::remove(statePath);
        // Read once more, so that what Qt keeps of the file is emptied as it was before.
        const StateFile none(statePath);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    startFuzzApplication<QCoreApplication>((*argv)[0]);
    folder = std::make_unique<QTemporaryDir>();
    require(folder->isValid(), "a folder for the settings can be made");
    settingsPath = folder->filePath(QStringLiteral("calvenor.ini"));
    // A certificate file beside the settings, as ca_file may name it.
    QFile ca(folder->filePath(QStringLiteral("broker-ca.pem")));
    require(ca.open(QIODevice::WriteOnly), "a certificate file can be made");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray state;
    const bool stateGiven = size > 0 && data[0] == 0x01;
    if (stateGiven) {
        const qsizetype length = size >= 3 ? (data[1] << 8) | data[2] : 0;
        text = QByteArray(reinterpret_cast<const char*>(data) + std::min<size_t>(size, 3),
                          qsizetype(size - std::min<size_t>(size, 3)));
        state = text.mid(length);
        text.truncate(length);
    }
    const SettingsFile file(settingsPath, text);
    const SettingsReference reference(text);
    checkReader(file, reference);
    checkModbus(file);
    checkRemote(file);
    checkGraph(file, reference, stateGiven ? &state : nullptr);
    return 0;
}
