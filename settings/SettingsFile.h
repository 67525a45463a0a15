#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

// The station's settings file, calvenor.ini: an INI file with one section per feature
// ([remote], [modbus], ...). It is the user's: the station reads it and never writes it
// (what the station keeps for itself goes to its state file, StateFile). A missing file
// means every default. A file that cannot be read also means the defaults: problem() then
// says why, for the one message the operator is shown.
//
// The file is read here, line by line, so that whatever cannot be used is told with its
// line number:
//   [section]               a section; the keys below it are its keys
//   key = value             blanks around the key and around the value do not count
//   ; a comment             a line whose first character is ; or #
//   key = value ; comment   outside double quotes, ; ends the value
// A value in double quotes keeps what is inside, blanks, ";" and "," included. In and out
// of quotes \" \\ and the C escapes \t \n \x41 \101 are read. Outside quotes, blanks next
// to a comma do not count ("a, b" reads "a,b"). A key given twice counts as given last.
//
// A line is not used, and is a finding, when it is none of these forms or is not UTF-8
// text, or when its value holds a control character (a NUL too: "150\0 25" is not 150),
// an escape that is none, or a quote that is not closed, or when it is longer than
// longestLine characters. A file larger than mostBytes is not read at all. Reading takes
// time in proportion to the file, so even such files cost next to nothing.
class SettingsFile {
public:
    static constexpr qint64 mostBytes = 1024 * 1024;
    static constexpr int longestLine = 4096;
    // The most characters of a value, a key or a section name that a message quotes.
    static constexpr int quotedLength = 80;
    // Lines not used that are kept with what is wrong with them; the rest are counted.
    static constexpr int keptFindings = 1000;

    // A line that is not used.
    struct Finding {
        int line = 0;
        QString section; // the section it stands in; empty above the first one
        QString key;     // the key of a key = value line, if it has a readable one
        QString reason;  // why it is not used: "its value holds a control character (U+0000)"
    };
    // The sections the station reads, each with its keys.
    using Known = QMap<QString, QStringList>;

    explicit SettingsFile(const QString& path);
    // The settings of a file at path that holds text, without reading the file (for the
    // fuzz target).
    SettingsFile(const QString& path, const QByteArray& text);

    const QString& path() const { return path_; }
    // Why the file could not be read, or empty when it was read (or is missing).
    const QString& problem() const { return problem_; }

    // Values of the lines that were used; a key whose line was not used is not given.
    QVariant value(const QString& section, const QString& key, const QVariant& fallback = {}) const;
    bool contains(const QString& section, const QString& key) const;
    // The sections and the keys of a section that lines used give, in no order.
    QStringList sections() const { return sections_.keys(); }
    QStringList keys(const QString& section) const { return sections_.value(section).keys(); }
    // Whether the file has a line [section], with keys below it or none.
    bool hasSection(const QString& section) const;

    // The key = value lines of the section that were not used, each as "line 4, port: its
    // value holds a control character (U+0000)"; past the first ten, how many more. A
    // feature does not start on a section that has any: what the line meant is not known.
    QStringList refused(const QString& section) const;
    // The first keptFindings lines not used, in the order of the file.
    const std::vector<Finding>& findings() const { return findings_; }
    // What start-up tells the operator about the file: the lines not used, and each
    // section and key given that the station does not read, with the nearest one it does
    // ("prot is not a key of [modbus]; did you mean port?"). Empty when all is well.
    QString review(const Known& known) const;

    // A value as messages quote it: in double quotes, at most quotedLength characters.
    static QString quoted(const QString& value);
    // A yes-or-no value: true, yes, on or 1; false, no, off or 0, in any case.
    static std::optional<bool> flag(const QString& value);
    // A whole number from lowest to highest.
    static std::optional<int> whole(const QString& value, int lowest, int highest);

private:
    struct Entry {
        QString value;
        int line = 0;
    };
    struct Given {
        int line = 0;
        QString section;
        QString key; // empty for a section's own line
    };

    // Where reading has got to: the section the lines stand in.
    struct Place {
        QString section;
        bool lost = false; // the last section line could not be read
    };

    void read(const QByteArray& bytes);
    void readLine(int number, QByteArrayView bytes, Place& place);
    void notUsed(int number, const QString& section, const QString& key, const QString& reason);

    QString path_;
    QString problem_;
    QHash<QString, QHash<QString, Entry>> sections_;
    std::vector<Given> given_;
    std::vector<Finding> findings_;
    qsizetype notUsedCount_ = 0;
    QHash<QString, qsizetype> refusedIn_; // key = value lines not used, by section
};
