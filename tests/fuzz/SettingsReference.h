#pragma once

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <optional>

// The settings file read plainly, apart from settings/, for the lines whose meaning is
// beyond doubt:
//   [name]        a section, its name of letters, digits, "_", "." and "-"
//   key = value   a key of those characters; the value of printable ASCII characters but
//                 ; " \ and "," and of spaces (a tab within it is a control character),
//                 blanks (spaces and tabs) around both not counted, a comment (; first)
//                 after it
//   blank lines, and comments (; or # first), all in ASCII
// each at most 4096 bytes, lines ended by LF or CR LF, a byte order mark before the first
// not counted, nor one at the start of any line (as in files joined together).
// Every other line is in doubt: one that starts with "[" leaves the section unknown until
// the next plain section line, and one with an "=" may have set the key before its "="
// (in every section, while the section is unknown). A key's value is known when its last
// line is a plain one.
class SettingsReference {
public:
    explicit SettingsReference(const QByteArray& text);

    using Name = QPair<QString, QString>; // section, key
    struct Value {
        QString value;
        int line = 0;
    };
    // The keys whose value is known, with the line that gave it.
    const QMap<Name, Value>& known() const { return known_; }
    // Whether the line (counted from 1) is plain, so that the reader uses it or it is blank
    // or a comment.
    bool plain(int line) const { return plain_.contains(line); }
    int lines() const { return lines_; }

private:
    void taint(const std::optional<QString>& section, const QString& key);

    QMap<Name, Value> known_;
    QSet<Name> doubtful_;
    QSet<int> plain_;
    int lines_ = 0;
};

// The rules for the values of [modbus] and [remote], stated plainly.
namespace settings_rules {

// Blanks (any Unicode white space) taken off both ends.
QString trimmed(const QString& text);
// A whole number in decimal, with an optional sign, within the bounds.
std::optional<int> whole(const QString& text, int lowest, int highest);
// true, yes, on, 1 / false, no, off, 0, in any case.
std::optional<bool> flag(const QString& text);
bool isIpAddress(const QString& text);

// The broker's address: mqtt:// or mqtts:// (any case), a host of letters, digits, ".",
// "_" and "-" or an IPv6 address in brackets, an optional port of 1 to 65535, an optional
// "/" at the end.
struct Url {
    bool tls = false;
    QString host;
    int port = 0;
};
std::optional<Url> url(const QString& text);
// 1 to 64 letters A-Z or a-z, digits, "_" or "-".
bool isStationName(const QString& text);

} // namespace settings_rules
