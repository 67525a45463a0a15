/*
 * Splits the settings text into lines and sorts each into plain or doubtful. The section found on
 * one line carries over to the next, so the lines must be read in order. A plain assignment
 * records its value and line number, while a doubtful one makes the reader forget what it knew of
 * that key. The functions in settings_rules work apart from this on a single value's text and keep
 * no state.
 */
#include "SettingsReference.h"

#include <arpa/inet.h>
#include <string_view>

namespace {

constexpr std::size_t longestLine = 4096;

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

bool isValueCharacter(char c) {
    return (c >= 0x21 && c <= 0x7E && c != ';' && c != '"' && c != '\\' && c != ',') || c == ' ';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isName(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text)
        if (!isNameCharacter(c))
            return false;
    return true;
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
// comparison.
bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

QString latin(std::string_view text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

} // namespace

SettingsReference::SettingsReference(const QByteArray& text) {
    std::string_view rest(text.constData(), std::size_t(text.size()));
    if (rest.starts_with("\xEF\xBB\xBF"))
        rest.remove_prefix(3);
    // An empty name stands for the keys before the first section line; no value at all means the
    // section is unknown.
    std::optional<QString> section = QString();
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without LF takes all that is left, and a final LF adds no empty line: "a"
        // and "a\n" both count as one.
        rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
        ++lines_;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Measured once the CR is gone but before a byte order mark is dropped, so the mark counts
        // towards the limit.
        const bool tooLong = line.size() > longestLine;
        // Each line is decoded apart, and UTF-8 decoding drops a byte order mark first.
        if (line.starts_with("\xEF\xBB\xBF"))
            line.remove_prefix(3);
        const std::string_view bare = trimBlanks(line);
        // The whole line must be ASCII, so even a comment with other bytes after the value makes
        // the assignment doubtful.
        const bool fits = !tooLong && isAscii(line);

        if (fits && (bare.empty() || bare.front() == ';' || bare.front() == '#')) {
            plain_.insert(lines_);
            continue;
        }
        if (fits && bare.size() >= 2 && bare.front() == '[' && bare.back() == ']' &&
            isName(bare.substr(1, bare.size() - 2))) {
            section = latin(bare.substr(1, bare.size() - 2));
            plain_.insert(lines_);
            continue;
        }
        const auto equals = bare.find('=');
        if (bare.starts_with('[')) {
            section.reset();
            continue;
        }
        if (equals == bare.npos)
            continue;
        // With no ';' the length worked out for the value below stays huge, and substr stops at
        // the end of the line.
        const std::string_view key = trimBlanks(bare.substr(0, equals));
        // A comment may follow the value.
        const std::string_view value =
            trimBlanks(bare.substr(equals + 1, bare.find(';', equals) - equals - 1));
        bool simple = fits && isName(key) && section;
        for (const char c : value)
            simple = simple && isValueCharacter(c);
        if (!simple) {
            taint(section, latin(key));
            continue;
        }
        const Name name{*section, latin(key)};
        // Inserting replaces an earlier entry, so of several plain lines for one key the last
        // gives both value and line number.
        known_.insert(name, {latin(value), lines_});
        doubtful_.remove(name);
        plain_.insert(lines_);
    }
}

// Forgets the key in the given section, or in every section when none is given. The name is copied
// before the erase destroys it, and erase already returns the next entry, so only the other branch
// advances.
void SettingsReference::taint(const std::optional<QString>& section, const QString& key) {
    for (auto it = known_.begin(); it != known_.end();) {
        if (it.key().second == key && (!section || it.key().first == *section)) {
            doubtful_.insert(it.key());
            it = known_.erase(it);
        } else {
            ++it;
        }
    }
}

namespace settings_rules {

QString trimmed(const QString& text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from].isSpace())
        ++from;
    while (to > from && text[to - 1].isSpace())
        --to;
    return text.mid(from, to - from);
}

std::optional<int> whole(const QString& text, int lowest, int highest) {
    const QString t = trimmed(text);
    qsizetype at = 0;
    bool negative = false;
    if (at < t.size() && (t[at] == u'+' || t[at] == u'-'))
        negative = t[at++] == u'-';
    // Catches empty text and a sign with no digits after it.
    if (at == t.size())
        return std::nullopt;
    long long value = 0;
    for (; at < t.size(); ++at) {
        if (t[at] < u'0' || t[at] > u'9')
            return std::nullopt;
        value = value * 10 + (t[at].unicode() - u'0');
        // Checked after each digit, so the next multiplication by ten cannot overflow, however
        // many digits follow.
        if (value > 1'000'000'000'000LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // Compared as long long, so the conversion to int below cannot lose anything.
    if (value < lowest || value > highest)
        return std::nullopt;
    return int(value);
}

std::optional<bool> flag(const QString& text) {
    const QString t = trimmed(text);
    for (const char* yes : {"true", "yes", "on", "1"})
        if (t.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0)
            return true;
    for (const char* no : {"false", "no", "off", "0"})
        if (t.compare(QLatin1String(no), Qt::CaseInsensitive) == 0)
            return false;
    return std::nullopt;
}

bool isIpAddress(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    // Characters outside Latin-1 do not survive the conversion, so the text differs and is
    // refused.
    if (QString::fromLatin1(bytes) != text)
        return false;
    // Large enough for either family; only inet_pton's verdict is used.
    in6_addr address{};
    return ::inet_pton(AF_INET, bytes.constData(), &address) == 1 ||
           ::inet_pton(AF_INET6, bytes.constData(), &address) == 1;
}

// Takes the scheme, host and port off the front of rest in turn; whatever is left at the end,
// apart from a single "/", makes the address invalid.
std::optional<Url> url(const QString& text) {
    Url parsed;
    QStringView rest(text);
    const auto skip = [&](QLatin1String prefix) {
        if (!rest.startsWith(prefix, Qt::CaseInsensitive))
            return false;
        rest = rest.mid(prefix.size());
        return true;
    };
    if (skip(QLatin1String("mqtts://")))
        parsed.tls = true;
    else if (!skip(QLatin1String("mqtt://")))
        return std::nullopt;
    qsizetype hostEnd = 0;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        // Covers both a missing bracket, where indexOf gives -1, and the empty "[]", where it
        // gives 1.
        if (close < 2)
            return std::nullopt;
        for (const QChar c : rest.mid(1, close - 1))
            if (!(c.isDigit() && c.unicode() < 0x80) && !(c >= u'a' && c <= u'f') &&
                !(c >= u'A' && c <= u'F') && c != u':' && c != u'.')
                return std::nullopt;
        parsed.host = rest.mid(1, close - 1).toString();
        hostEnd = close + 1;
    } else {
        // The bound of 0x80 comes before the cast to char, which could otherwise turn a wider
        // character into an allowed one.
        while (hostEnd < rest.size() && rest[hostEnd].unicode() < 0x80 &&
               isNameCharacter(char(rest[hostEnd].unicode())))
            ++hostEnd;
        if (hostEnd == 0)
            return std::nullopt;
        parsed.host = rest.first(hostEnd).toString();
    }
    rest = rest.mid(hostEnd);
    parsed.port = parsed.tls ? 8883 : 1883;
    if (rest.startsWith(u':')) {
        qsizetype digits = 1;
        while (digits < rest.size() && rest[digits] >= u'0' && rest[digits] <= u'9')
            ++digits;
        // The count includes the colon: 1 means no digits, and ":65535" gives 6, the most allowed.
        // That keeps toInt within range, and the check at the end refuses 0 or 70000.
        if (digits == 1 || digits > 6)
            return std::nullopt;
        parsed.port = rest.mid(1, digits - 1).toInt();
        rest = rest.mid(digits);
    }
    if (rest == u"/")
        rest = {};
    if (!rest.isEmpty() || parsed.port < 1 || parsed.port > 65535)
        return std::nullopt;
    return parsed;
}

bool isStationName(const QString& text) {
    if (text.isEmpty() || text.size() > 64)
        return false;
    // Narrower than a host or key name, since the dot that isNameCharacter accepts is refused
    // here.
    for (const QChar c : text)
        if (c.unicode() >= 0x80 || (!isNameCharacter(char(c.unicode())) || c == u'.'))
            return false;
    return true;
}

} // namespace settings_rules
