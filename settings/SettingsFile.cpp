/*
 * Reads INI text into a table of values by section and key, and remembers line by line what was
 * given and what was turned down. A constructor checks the size and hands the bytes to read(),
 * which cuts them into lines; readLine() sorts out each line and either stores its value or passes
 * it to notUsed(). The section reached so far travels between lines in a Place. Once reading is
 * over the lists no longer change: value() and contains() answer from the table, while refused()
 * and review() make messages from the lists, which stay in line order because lines are read in
 * order.
 */
#include "settings/SettingsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <algorithm>
#include <optional>
#include <string_view>

namespace {

// The most lines a review names; the rest are counted.
constexpr int reviewedLines = 10;

// Only space and tab count as blanks; any other white space stays part of a key or value.
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// Returns a view into the caller's text, not a copy, so that text must outlive the result.
QStringView trimBlanks(QStringView text) {
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.mid(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// The optional keeps "none found" apart from a NUL, whose code is 0. The category takes in tab,
// line feed and U+007F as well.
std::optional<char16_t> firstControl(QStringView text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return c.unicode();
    return std::nullopt;
}

// 80 characters stay as they are; 81 become the first 79 and the ellipsis, which is 80 again.
QString clip(const QString& text) {
    if (text.size() <= SettingsFile::quotedLength)
        return text;
    return text.left(SettingsFile::quotedLength - 1) + u'…';
}

// Pads to four digits: a tab gives U+0009, an escape character U+001B.
QString codeOf(char16_t c) {
    return QStringLiteral("U+%1").arg(int(c), 4, 16, QChar(u'0')).toUpper();
}

// 99 is above both bases in use, so a character that is no digit ends as -1, just as "8" does in
// base 8.
int digitValue(QChar c, int base) {
    const int value = c >= u'0' && c <= u'9'   ? c.unicode() - u'0'
                      : c >= u'a' && c <= u'f' ? c.unicode() - u'a' + 10
                      : c >= u'A' && c <= u'F' ? c.unicode() - u'A' + 10
                                               : 99;
    return value < base ? value : -1;
}

// Reads the escape at in[at] (a backslash) into out and moves at past it. Returns why it
// is none, or empty.
QString readEscape(QStringView in, qsizetype& at, QString& out) {
    if (at + 1 >= in.size())
        return QStringLiteral("its value ends in a \\ (a backslash is written \\\\)");
    const QChar c = in[at + 1];
    static constexpr std::u16string_view named = u"abfnrtv";
    static constexpr std::u16string_view meant = u"\a\b\f\n\r\t\v";
    // The two strings pair up by position: "t" is at index 5 of named, and index 5 of meant is the
    // tab. Adding a letter to one needs its character at the same place in the other.
    if (const auto found = named.find(c.unicode()); found != named.npos) {
        out += QChar(meant[found]);
        at += 2;
        return {};
    }
    if (c == u'"' || c == u'\\' || c == u'\'' || c == u'?') {
        out += c;
        at += 2;
        return {};
    }
    const bool hex = c == u'x';
    if (hex || digitValue(c, 8) >= 0) {
        const int base = hex ? 16 : 8;
        const int most = hex ? 4 : 3;
        // Hexadecimal digits start after the x, but an octal escape's first digit is the character
        // right after the backslash.
        qsizetype i = at + (hex ? 2 : 1);
        int code = 0;
        int digits = 0;
        // \x41 gives 4 * 16 + 1 = 65 and \101 gives 64 + 0 + 1 = 65, both "A". The digit limits
        // keep code within a char16_t: at most FFFF in hexadecimal and 777 in octal. A further
        // digit is ordinary text again.
        for (; i < in.size() && digits < most && digitValue(in[i], base) >= 0; ++i, ++digits)
            code = code * base + digitValue(in[i], base);
        // Only \x can get here without digits, as the octal case was entered on a digit.
        if (digits == 0)
            return QStringLiteral("its value has \\x without hexadecimal digits after it");
        out += QChar(char16_t(code));
        at = i;
        return {};
    }
    // A control character is shown by its code, since it would not be readable in the message
    // itself.
    return QStringLiteral("its value has a \\ before %1, which makes no escape (a backslash is "
                          "written \\\\)")
        .arg(firstControl(QStringView(&c, 1)) ? codeOf(c.unicode()) : QString(c));
}

// The value after "=": see the class comment. Returns why it cannot be read, or empty.
QString readValue(QStringView in, QString& out) {
    bool inQuotes = false;
    qsizetype kept = 0; // out up to here is not trimmed: it was quoted or escaped
    // Stops at kept, so blanks from quotes or escapes survive: "a " in quotes with two blanks
    // after it loses those two and keeps the one inside.
    const auto trimEnd = [&] {
        while (out.size() > kept && isBlank(out.back()))
            out.chop(1);
    };
    qsizetype at = 0;
    while (at < in.size() && isBlank(in[at]))
        ++at;
    while (at < in.size()) {
        const QChar c = in[at];
        // Comes before the quote test, so that an escaped double quote adds a character and does
        // not open or close anything.
        if (c == u'\\') {
            if (const QString why = readEscape(in, at, out); !why.isEmpty())
                return why;
            kept = out.size();
        } else if (c == u'"') {
            // Quotes may start and end anywhere in a value and are left out of it: a" b "c reads
            // as a b c.
            inQuotes = !inQuotes;
            kept = out.size();
            ++at;
        } else if (inQuotes) {
            out += c;
            ++at;
            kept = out.size();
        } else if (c == u';') {
            // Reached outside quotes only. A backslash does not protect the semicolon, as
            // readEscape() turns \; down.
            break;
        } else if (c == u',') {
            // Blanks before the comma go here, those after it in the loop below: "1 ,  2" becomes
            // "1,2".
            trimEnd();
            out += c;
            kept = out.size();
            for (++at; at < in.size() && isBlank(in[at]);)
                ++at;
        } else {
            out += c;
            ++at;
        }
    }
    if (inQuotes)
        return QStringLiteral("its value opens a double quote that is not closed");
    trimEnd();
    return {};
}

// The key of a line that could not be read whole, when what comes before its "=" is one.
QString keyOf(std::string_view line) {
    // Searching the raw bytes is sound because no byte of a longer UTF-8 character equals "=".
    // Only the part before it is decoded, so a bad byte in the value still leaves the key known,
    // and notUsed() can then count the line against its section.
    const auto equals = line.find('=');
    if (equals == line.npos || equals > std::string_view::size_type(SettingsFile::longestLine))
        return {};
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString before = utf8(QByteArrayView(line.data(), qsizetype(equals)));
    const QString key = trimBlanks(before).toString();
    // Text that starts like a section or a comment is no key, even with an "=" further on.
    if (utf8.hasError() || key.isEmpty() || firstControl(key) || key.startsWith(u'[') ||
        key.startsWith(u';') || key.startsWith(u'#'))
        return {};
    return key;
}

// Edits between two names, a swap of two neighbours counting as one ("prot", "port").
int distance(const QString& a, const QString& b) {
    // Case costs nothing: "Port" and "port" are at distance 0.
    const QString s = a.toLower();
    const QString t = b.toLower();
    // d[i][j] is the number of edits between the first i characters of s and the first j of t. The
    // extra row and column stand for the empty beginning, which takes as many edits as the other
    // side has characters.
    std::vector<std::vector<int>> d(size_t(s.size()) + 1, std::vector<int>(size_t(t.size()) + 1));
    for (size_t i = 0; i <= size_t(s.size()); ++i)
        d[i][0] = int(i);
    for (size_t j = 0; j <= size_t(t.size()); ++j)
        d[0][j] = int(j);
    for (size_t i = 1; i <= size_t(s.size()); ++i) {
        for (size_t j = 1; j <= size_t(t.size()); ++j) {
            const int cost = s[qsizetype(i - 1)] == t[qsizetype(j - 1)] ? 0 : 1;
            // In order: drop a character of s, add one of t, or replace one by the other, which is
            // free when they are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // For "prot" and "port", at i = 3 and j = 3 the pairs "ro" and "or" cross, so d[1][1]
            // + 1 gives 1 where two replacements would give 2.
            if (i > 1 && j > 1 && s[qsizetype(i - 1)] == t[qsizetype(j - 2)] &&
                s[qsizetype(i - 2)] == t[qsizetype(j - 1)])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d.back().back();
}

// The known name nearest to one given, if one is near enough to be what was meant.
QString nearest(const QString& given, const QStringList& known) {
    // distance() fills a table as large as the product of both lengths, so a very long name is not
    // compared.
    if (given.size() > SettingsFile::quotedLength)
        return {};
    QString best;
    // Starting at 3 lets through at most two edits. On a tie the name listed first stays.
    int bestDistance = 3;
    for (const QString& name : known) {
        const int d = distance(given, name);
        // The second test keeps short names from matching by being rewritten whole: two edits are
        // too many for a name of two characters.
        if (d < bestDistance && d < given.size()) {
            best = name;
            bestDistance = d;
        }
    }
    return best;
}

QString tooLarge(qint64 size) {
    return QStringLiteral("it is %1, and a settings file is at most %2")
        .arg(QLocale::c().formattedDataSize(size),
             QLocale::c().formattedDataSize(SettingsFile::mostBytes));
}

QString sectionsText(const QStringList& names) {
    QStringList shown;
    for (const QString& name : names)
        shown << u'[' + name + u']';
    return shown.join(QStringLiteral(", "));
}

} // namespace

SettingsFile::SettingsFile(const QString& path)
    : path_(path) {
    const QFileInfo info(path);
    if (!info.exists())
        return;
    if (!info.isFile()) {
        problem_ = QStringLiteral("it is not a file");
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem_ = file.errorString();
        return;
    }
    // One byte beyond the limit is enough to tell that the file is too large, without loading the
    // rest of it.
    const QByteArray bytes = file.read(mostBytes + 1);
    // Must come before the bytes are used: a failed read can return an empty array, which would
    // look like an empty file.
    if (file.error() != QFileDevice::NoError) {
        problem_ = file.errorString();
        return;
    }
    if (bytes.size() > mostBytes) {
        // The size on disk was taken before reading and may be behind if the file has grown since;
        // the larger figure is never below what was read.
        problem_ = tooLarge(std::max(info.size(), bytes.size()));
        return;
    }
    read(bytes);
}

SettingsFile::SettingsFile(const QString& path, const QByteArray& text)
    : path_(path) {
    if (text.size() > mostBytes)
        problem_ = tooLarge(text.size());
    else
        read(text);
}

void SettingsFile::read(const QByteArray& bytes) {
    std::string_view rest(bytes.constData(), size_t(bytes.size()));
    if (rest.starts_with("\xEF\xBB\xBF"))
        rest.remove_prefix(3);
    Place place;
    int number = 0;
    // A line feed at the very end starts no further line. Empty lines are counted, so the numbers
    // match those of a text editor.
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
        ++number;
        // Files with CR LF line ends need this: the CR is no blank, so it would stay in the value
        // and be refused as a control character.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        readLine(number, QByteArrayView(line.data(), qsizetype(line.size())), place);
    }
}

void SettingsFile::readLine(int number, QByteArrayView bytes, Place& place) {
    // A reference, not a copy: once place is set to a new section below, section names the new
    // one.
    const QString& section = place.section;
    const std::string_view raw(bytes.data(), size_t(bytes.size()));
    // Measured in bytes and before decoding, so a huge line is not converted to text first.
    if (bytes.size() > longestLine)
        return notUsed(number, section, keyOf(raw),
                       QStringLiteral("it is %1 bytes long, and a line is at most %2")
                           .arg(bytes.size())
                           .arg(longestLine));
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return notUsed(number, section, keyOf(raw), QStringLiteral("it is not UTF-8 text"));

    const QStringView line = trimBlanks(text);
    // The line is trimmed by now, so an indented comment is one too.
    if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
        return;
    const QString notAForm =
        QStringLiteral("it is not a [section], a key = value or a comment (; or # first)");
    if (line.startsWith(u'[')) {
        const qsizetype close = line.indexOf(u']');
        // For "[ remote ]" the ] is at 9, so the 8 characters between are taken and trimmed to
        // "remote". Without a ] the count of -1 takes the rest, and the test below turns the line
        // down.
        const QString name = trimBlanks(line.mid(1, close < 0 ? -1 : close - 1)).toString();
        if (close < 0 || name.isEmpty() || firstControl(name)) {
            // The keys below it are not taken for those of the section before it.
            place = {{}, true};
            return notUsed(number, {}, {}, notAForm);
        }
        place = {name, false};
        // Only given_ notes the section here; sections_ gains it with its first usable key.
        // hasSection() therefore has to look in given_.
        given_.push_back({number, section, {}});
        const QStringView after = trimBlanks(line.mid(close + 1));
        // The section holds all the same and its keys are read. Without a key the finding does not
        // count in refused().
        if (!after.isEmpty() && !after.startsWith(u';') && !after.startsWith(u'#'))
            notUsed(number, section, {},
                    QStringLiteral("text follows the ] of [%1] that is not a comment")
                        .arg(clip(section)));
        return;
    }
    // The first "=" divides the line, so "a = b=c" gives the value "b=c". A line starting with "="
    // has an empty key and is turned down.
    const qsizetype equals = line.indexOf(u'=');
    const QString key = equals < 0 ? QString() : trimBlanks(line.first(equals)).toString();
    if (key.isEmpty() || firstControl(key))
        return notUsed(number, section, {}, notAForm);
    if (place.lost)
        return notUsed(number, {}, key,
                       QStringLiteral("it follows a section line that could not be read"));
    QString value;
    if (const QString why = readValue(line.mid(equals + 1), value); !why.isEmpty())
        return notUsed(number, section, key, why);
    // Looks at the decoded value, so a control character written as an escape, such as \x00, is
    // refused like a raw one.
    if (const auto control = firstControl(value))
        return notUsed(
            number, section, key,
            QStringLiteral("its value holds a control character (%1)").arg(codeOf(*control)));
    // insert() replaces an entry of the same key, which makes the last usable line count. Keys
    // above the first section go under an empty section name.
    sections_[section].insert(key, {value, number});
    given_.push_back({number, section, key});
}

void SettingsFile::notUsed(int number, const QString& section, const QString& key,
                           const QString& reason) {
    // Both counts go on after findings_ is full, so the totals in refused() and review() stay
    // exact.
    ++notUsedCount_;
    if (!key.isEmpty())
        ++refusedIn_[section];
    if (findings_.size() < size_t(keptFindings))
        findings_.push_back({number, section, key, reason});
}

QVariant SettingsFile::value(const QString& section, const QString& key,
                             const QVariant& fallback) const {
    const auto found = sections_.constFind(section);
    if (found == sections_.cend())
        return fallback;
    const auto entry = found->constFind(key);
    // A key given with nothing after its "=" returns an empty string, not the fallback.
    return entry == found->cend() ? fallback : QVariant(entry->value);
}

bool SettingsFile::contains(const QString& section, const QString& key) const {
    const auto found = sections_.constFind(section);
    return found != sections_.cend() && found->contains(key);
}

bool SettingsFile::hasSection(const QString& section) const {
    // An empty key marks a section's own line without doubt, because readLine() turns down a line
    // with an empty key.
    return std::any_of(given_.cbegin(), given_.cend(), [&](const Given& given) {
        return given.key.isEmpty() && given.section == section;
    });
}

QStringList SettingsFile::refused(const QString& section) const {
    QStringList lines;
    for (const Finding& finding : findings_)
        if (finding.section == section && !finding.key.isEmpty() && lines.size() < reviewedLines)
            lines << QStringLiteral("line %1, %2: %3")
                         .arg(finding.line)
                         .arg(clip(finding.key), finding.reason);
    // With 14 refused lines, ten are shown and this adds "4 more such lines". The total comes from
    // refusedIn_, which also knows lines that findings_ had no room for.
    if (const qsizetype more = refusedIn_.value(section) - lines.size(); more > 0)
        lines << QStringLiteral("%1 more such lines").arg(more);
    return lines;
}

QString SettingsFile::review(const Known& known) const {
    const QStringList sections = known.keys();
    QStringList toldSections;
    // What is told of a line given, or nothing when all is well with it.
    const auto toldOf = [&](const Given& given) -> std::optional<QString> {
        // Only key lines can get here, since a section line with an empty name is refused while
        // reading.
        if (given.section.isEmpty())
            return QStringLiteral("%1 stands above every section, where the station reads no key")
                .arg(clip(given.key));
        if (!known.contains(given.section)) {
            // An unknown section is told once, at its first line; its keys and any repeat of it
            // pass in silence.
            if (!given.key.isEmpty() || toldSections.contains(given.section))
                return std::nullopt;
            toldSections << given.section;
            const QString meant = nearest(given.section, sections);
            return QStringLiteral("[%1] is not a section the station reads; %2")
                .arg(clip(given.section),
                     meant.isEmpty() ? QStringLiteral("it reads %1").arg(sectionsText(sections))
                                     : QStringLiteral("did you mean [%1]?").arg(meant));
        }
        const QStringList keys = known.value(given.section);
        if (given.key.isEmpty() || keys.contains(given.key))
            return std::nullopt;
        // The match above minds case and nearest() does not, so "Port" is told as unknown with
        // "port" as the suggestion.
        const QString meant = nearest(given.key, keys);
        return QStringLiteral("%1 is not a key of [%2]; %3")
            .arg(clip(given.key), given.section,
                 meant.isEmpty() ? QStringLiteral("its keys are %1").arg(keys.join(u", "))
                                 : QStringLiteral("did you mean %1?").arg(meant));
    };
    const auto foundText = [](const Finding& finding) {
        QString where = QString::number(finding.line);
        if (!finding.key.isEmpty())
            where += QStringLiteral(", %1%2").arg(
                clip(finding.key), finding.section.isEmpty()
                                       ? QString()
                                       : QStringLiteral(" in [%1]").arg(clip(finding.section)));
        return QStringLiteral("line %1: %2").arg(where, finding.reason);
    };

    // Both lists are in the order of the lines: merged, the first few are named.
    QStringList lines;
    qsizetype told = 0;
    for (size_t f = 0, g = 0; f < findings_.size() || g < given_.size();) {
        // Takes the lower line number first. On a tie, as when text follows a section's ], the
        // finding goes before what toldOf() says of the same line.
        if (g >= given_.size() || (f < findings_.size() && findings_[f].line <= given_[g].line)) {
            if (lines.size() < reviewedLines)
                lines << foundText(findings_[f]);
            ++f;
            ++told;
            continue;
        }
        const Given& given = given_[g++];
        if (const std::optional<QString> text = toldOf(given)) {
            if (lines.size() < reviewedLines)
                lines << QStringLiteral("line %1: %2").arg(given.line).arg(*text);
            // Counts past the ten lines shown, for the remainder told at the end.
            ++told;
        }
    }
    // Adds the lines that findings_ had no room for: of 1200 not used, 1000 were met in the loop
    // and 200 are added here.
    told += notUsedCount_ - qsizetype(findings_.size());
    if (told == 0)
        return {};
    if (told > lines.size())
        lines << QStringLiteral("and %1 more such lines").arg(told - lines.size());
    return QStringLiteral("The station does not use these lines of the settings file %1:\n%2")
        .arg(path_, lines.join(u'\n'));
}

QString SettingsFile::quoted(const QString& value) {
    if (value.size() <= quotedLength)
        return u'"' + value + u'"';
    return QStringLiteral("\"%1…\" (%2 characters)")
        .arg(value.left(quotedLength - 1))
        .arg(value.size());
}

std::optional<bool> SettingsFile::flag(const QString& value) {
    const QString t = value.trimmed().toLower();
    if (t == u"true" || t == u"yes" || t == u"on" || t == u"1")
        return true;
    if (t == u"false" || t == u"no" || t == u"off" || t == u"0")
        return false;
    // Empty text ends here too, so a caller can tell an unusable answer from a plain false.
    return std::nullopt;
}

std::optional<int> SettingsFile::whole(const QString& value, int lowest, int highest) {
    bool ok = false;
    const int number = value.trimmed().toInt(&ok);
    // Both bounds are allowed values. ok is false for empty text, for text after the digits as in
    // "12x", and for a number too large for an int.
    if (!ok || number < lowest || number > highest)
        return std::nullopt;
    return number;
}
