/*
 * Writes well-formed and damaged settings and state files to a temporary folder, reads them back
 * through SettingsFile, ChannelsSettings and StateFile, and compares the values and messages that
 * come out. Two of the tests are tables: a slot ending in _data lists the rows, and Qt Test runs
 * the slot of the same name once per row. There, write() puts the row's text in calvenor.ini under
 * dir_, the one member the tests share, and the reader under test then opens that path. Both table
 * tests also pass messages through shownSafely(), so that damaged input copied into a message is
 * noticed.
 */
#include "settings/ChannelsSettings.h"
#include "settings/SettingsFile.h"
#include "settings/StateFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The sections and keys as the station reads them.
const SettingsFile::Known known = {
    {QStringLiteral("remote"),
     {QStringLiteral("url"), QStringLiteral("station"), QStringLiteral("username"),
      QStringLiteral("password"), QStringLiteral("ca_file"), QStringLiteral("autostart")}},
    {QStringLiteral("modbus"),
     {QStringLiteral("address"), QStringLiteral("port"), QStringLiteral("allow_writes"),
      QStringLiteral("max_clients"), QStringLiteral("autostart")}},
};

// The seed is fixed, so the bytes are the same in each run and a failing row can be repeated. Zero
// bytes may be among them, which is why the result is an array with a length and not a C string.
QByteArray junk(int bytes) {
    QRandomGenerator random(22);
    QByteArray made(bytes, '\0');
    for (char& c : made)
        c = char(random.bounded(256));
    return made;
}

// What a message may hold: no control character but its line breaks, and no long run of
// one value.
bool shownSafely(const QString& message) {
    // Other_Control takes in NUL and the other characters below U+0020 as well as U+007F to
    // U+009F, so a tab or a carriage return fails too. The line break is let through because a
    // review puts its lines one below the other.
    for (const QChar c : message)
        if (c.category() == QChar::Other_Control && c != u'\n')
            return false;
    // Looks for a run of the letter a that is one longer than quotedLength. The megabyte value and
    // the 300-character key in the table are made of that letter, so a message carrying either in
    // full is caught here.
    return !message.contains(QString(SettingsFile::quotedLength + 1, u'a'));
}

} // namespace

// calvenor.ini as operators write it, and as it should never be but may be: each line is
// read or told, with its number, and nothing of it stalls start-up or floods a message.
class SettingsFileTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void linesAreReadOrTold_data();
    void linesAreReadOrTold();
    void aFileTooLargeIsNotRead();
    void aDamagedStateFileIsToldAndWrittenWhole();
    void channelsSection_data();
    void channelsSection();

private:
    QString write(const QByteArray& text);
    std::unique_ptr<QTemporaryDir> dir_;
};

// Qt Test calls this by its name before each test function and before each row of a table, so no
// row sees a file left by the one before. Assigning the new folder deletes the old one with its
// contents.
void SettingsFileTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// Returns the path even when writing failed: the checks record the failure, but they do not stop
// the calling test. The local QFile closes when it goes out of scope, so the bytes are written out
// before the caller opens the path.
QString SettingsFileTest::write(const QByteArray& text) {
    const QString path = dir_->filePath(QStringLiteral("calvenor.ini"));
    QFile file(path);
    // QVERIFY and QCOMPARE leave the enclosing function with a plain return, which does not
    // compile in a function that returns a QString. The lambda returns nothing, so they can stand
    // there.
    [&] {
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(text), text.size());
    }();
    return path;
}

void SettingsFileTest::linesAreReadOrTold_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");      // section/key looked at
    QTest::addColumn<QVariant>("value");   // what it reads; none when it is not given
    QTest::addColumn<QStringList>("told"); // parts of the review, in order; none when silent
    QTest::addColumn<QString>("refused");  // what refused() says of the key's section

    // An invalid QVariant stands for a key that is not given; its isValid() is what contains() is
    // compared with.
    const QVariant none;
    // Only the password's value is compared: inside the quotes the comma, semicolon and # belong
    // to it, and \" gives a plain quote. The other lines, with the byte order mark, the CRLF
    // endings, the repeated station and the \x escape, have to pass without a word in the review.
    QTest::newRow("comments, quotes, commas and escapes")
        << QByteArray("\xEF\xBB\xBF; the station on bench 3\r\n"
                      "# also a comment\r\n"
                      "[remote]   ; the broker\r\n"
                      "url = mqtt://b:1883    ; with its port\r\n"
                      "password = \"a, b;c#d \\\"e\\\"\"  ; quoted\r\n"
                      "username = lab , one,two\r\n"
                      "station = first\r\n"
                      "station = \\x6cab-1\r\n")
        << "remote/password" << QVariant(QStringLiteral("a, b;c#d \"e\"")) << QStringList() << "";
    QTest::newRow("the README's example")
        << QByteArray("[remote]\n"
                      "url = mqtts://broker.example:8883   ; mqtt://host:port, or "
                      "mqtts://host:port for TLS\n"
                      "station = lab-1                     ; the station's name in the topics: "
                      "1 to 64 of A-Z a-z 0-9 _ -\n"
                      "username = lab-1                    ; if the broker asks for them\n"
                      "password = \"correct horse\"          ; in double quotes, which a "
                      "password holding , ; \" \\ or blanks at its ends needs\n"
                      "ca_file = /etc/calvenor/broker-ca.pem  ; mqtts only: who signs the "
                      "broker's certificate; the system's authorities when empty\n"
                      "autostart = false                   ; true ticks the box at start-up\n")
        << "remote/password" << QVariant(QStringLiteral("correct horse")) << QStringList() << "";
    QTest::newRow("blanks next to unquoted commas do not count")
        << QByteArray("[remote]\nusername = lab , one,two\n") << "remote/username"
        << QVariant(QStringLiteral("lab,one,two")) << QStringList() << "";
    // The second [remote] continues the first instead of replacing it or being ignored, so the
    // later station wins although another section stands between them.
    QTest::newRow("a key given twice counts as given last")
        << QByteArray("[remote]\nstation = first\n[modbus]\nport = 1\n[remote]\nstation = lab-1\n")
        << "remote/station" << QVariant(QStringLiteral("lab-1")) << QStringList() << "";
    QTest::newRow("a misspelled key")
        << QByteArray("[modbus]\nprot = 15024\n") << "modbus/port" << none
        << QStringList{"line 2: prot is not a key of [modbus]; did you mean port?"} << "";
    // A key the station does not know is still stored and can be looked up under its misspelled
    // name; the review alone tells of it.
    QTest::newRow("a key misspelled in [remote]")
        << QByteArray("[remote]\nurll = mqtt://b\nstation = lab-1\n") << "remote/urll"
        << QVariant(QStringLiteral("mqtt://b"))
        << QStringList{"line 2: urll is not a key of [remote]; did you mean url?"} << "";
    QTest::newRow("a key far from any")
        << QByteArray("[modbus]\ncolour = red\n") << "modbus/colour"
        << QVariant(QStringLiteral("red"))
        << QStringList{"line 2: colour is not a key of [modbus]; its keys are address, port, "
                       "allow_writes, max_clients, autostart"}
        << "";
    QTest::newRow("a misspelled section, told once")
        << QByteArray("[modbs]\nport = 1\n[modbs]\naddress = ::1\n") << "modbs/port"
        << QVariant(QStringLiteral("1"))
        << QStringList{"line 1: [modbs] is not a section the station reads; did you mean "
                       "[modbus]?"}
        << "";
    // Section names are matched with their case: looking up remote finds nothing in [Remote], and
    // the review suggests the lower-case name.
    QTest::newRow("a section in capitals")
        << QByteArray("[Remote]\nurl = mqtt://b\n") << "remote/url" << none
        << QStringList{"did you mean [remote]?"} << "";
    QTest::newRow("a key above every section")
        << QByteArray("port = 1502\n[modbus]\n") << "modbus/port" << none
        << QStringList{"line 1: port stands above every section"} << "";
    // The length is given because the constructor would otherwise stop at the NUL: 9 bytes for the
    // section line, 8 for port=150, 1 for the NUL and 3 for the rest make 21. The literal is split
    // because \025 in one piece would be read as a single octal escape.
    QTest::newRow("a NUL in a value")
        << QByteArray("[modbus]\nport=150\0"
                      "25\n",
                      21)
        << "modbus/port" << none
        << QStringList{"line 2, port in [modbus]: its value holds a control character (U+0000)"}
        << "line 2, port: its value holds a control character (U+0000)";
    QTest::newRow("a NUL written as an escape")
        << QByteArray("[remote]\npassword = \"a\\0b\"\n") << "remote/password" << none
        << QStringList{"line 2, password in [remote]: its value holds a control character "
                       "(U+0000)"}
        << "line 2, password: its value holds a control character (U+0000)";
    QTest::newRow("a control character in a comment does no harm")
        << QByteArray("[modbus] ; \x07\nport = 1503 ; \x01\x02\n") << "modbus/port"
        << QVariant(QStringLiteral("1503")) << QStringList() << "";
    QTest::newRow("a quote not closed")
        << QByteArray("[remote]\npassword = \"hunter2\nstation = lab-1\n") << "remote/station"
        << QVariant(QStringLiteral("lab-1"))
        << QStringList{"line 2, password in [remote]: its value opens a double quote that is "
                       "not closed"}
        << "line 2, password: its value opens a double quote that is not closed";
    QTest::newRow("a backslash that makes no escape")
        << QByteArray("[remote]\nca_file = C:\\certs\\ca.pem\n") << "remote/ca_file" << none
        << QStringList{"line 2, ca_file in [remote]: its value has a \\ before c, which makes "
                       "no escape"}
        << "line 2, ca_file: its value has a \\ before c";
    QTest::newRow("text that is not UTF-8")
        << QByteArray("[remote]\nstation = lab\xff\xfe\n") << "remote/station" << none
        << QStringList{"line 2, station in [remote]: it is not UTF-8 text"}
        << "line 2, station: it is not UTF-8 text";
    QTest::newRow("a line of no form")
        << QByteArray("[modbus]\nport 1503\nport = 1504\n") << "modbus/port"
        << QVariant(QStringLiteral("1504"))
        << QStringList{"line 2: it is not a [section], a key = value or a comment"} << "";
    QTest::newRow("a section line not closed")
        << QByteArray("[modbus\nport = 1503\n") << "modbus/port" << none
        << QStringList{"line 1: it is not a [section]",
                       "line 2, port: it follows a section line that could not be read"}
        << "";
    QTest::newRow("text after a section")
        << QByteArray("[modbus] port = 1503\nport = 1504\n") << "modbus/port"
        << QVariant(QStringLiteral("1504"))
        << QStringList{"line 1: text follows the ] of [modbus] that is not a comment"} << "";
    // The 1000011 bytes are the 11 of "password = " and the million after them, without the line
    // break. The long line is refused by itself: url on the line before keeps its value.
    QTest::newRow("a value of a megabyte")
        << QByteArray("[remote]\nurl = mqtt://b\npassword = " + QByteArray(1000000, 'a') + "\n")
        << "remote/url" << QVariant(QStringLiteral("mqtt://b"))
        << QStringList{"line 3, password in [remote]: it is 1000011 bytes long, and a line is "
                       "at most 4096"}
        << "line 3, password: it is 1000011 bytes long";
    // A key is shortened in a message too: 79 of its 300 letters are shown, followed by an
    // ellipsis.
    QTest::newRow("a long key") << QByteArray("[modbus]\n" + QByteArray(300, 'a') + " = 1\n")
                                << "modbus/port" << none
                                << QStringList{"line 2: " + QString(79, u'a') + u'…'} << "";
    // Of the 6000 bad lines, 3000 with a control character and 3000 of no form, the review counts
    // 5990, which leaves 10 told one by one.
    QTest::newRow("thousands of lines not used, counted")
        << QByteArray("[modbus]\n" + QByteArray("port = 1\x01\n").repeated(3000) +
                      QByteArray("no form\n").repeated(3000))
        << "modbus/port" << none << QStringList{"line 2, port in [modbus]", "and 5990 more"}
        << "line 2, port: its value holds a control character (U+0001)\nline 3, port";
    QTest::newRow("64 KiB of binary junk after the settings")
        << QByteArray("[modbus]\nport = 1503\n" + junk(64 * 1024)) << "modbus/port"
        << QVariant(QStringLiteral("1503")) << QStringList{"line 3", "more such lines"} << "";
}

void SettingsFileTest::linesAreReadOrTold() {
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QStringList, told);
    QFETCH(QString, refused);

    const QString path = write(text);
    const SettingsFile file(path);
    QCOMPARE(file.problem(), QString());
    // Splits the column at the first slash: "remote/password" gives the section remote and the
    // name password.
    const QString section = key.section(u'/', 0, 0);
    const QString name = key.section(u'/', 1);
    QCOMPARE(file.contains(section, name), value.isValid());
    QCOMPARE(file.value(section, name), value);

    const QString review = file.review(known);
    QVERIFY2(shownSafely(review), qPrintable(review));
    // The bound holds for each row, including those with thousands of bad lines or a megabyte
    // value, so the length of a review does not grow with the damage in the file.
    QVERIFY2(review.size() < 2500, qPrintable(QString::number(review.size())));
    if (told.isEmpty()) {
        QCOMPARE(review, QString());
    } else {
        QVERIFY2(review.startsWith(QStringLiteral("The station does not use these lines of the "
                                                  "settings file %1:\n")
                                       .arg(path)),
                 qPrintable(review));
        // Each search starts where the previous part was found, so the parts must appear in the
        // order listed. Text between them is allowed, which lets a row give just the beginning of
        // a line.
        qsizetype at = 0;
        for (const QString& part : told) {
            at = review.indexOf(part, at);
            QVERIFY2(at >= 0, qPrintable(part + QStringLiteral(" in ") + review));
        }
    }
    const QString refusedText = file.refused(section).join(u'\n');
    // The list is bounded as well: the row with 3000 refused port lines may bring back no more
    // than 11 entries.
    QVERIFY(file.refused(section).size() <= 11);
    if (refused.isEmpty())
        QCOMPARE(refusedText, QString());
    else
        QVERIFY2(refusedText.startsWith(refused), qPrintable(refusedText));
}

// A file of tens of megabytes is no settings file: it is not read beyond its first
// megabyte, and its size is what the operator is told.
void SettingsFileTest::aFileTooLargeIsNotRead() {
    // The url stands at the very start, well inside the first megabyte, so the checks below show
    // that a file over the limit yields no values at all, not even those at its beginning.
    const QString path =
        write("[remote]\nurl = mqtt://b\nstation = " + QByteArray(20 * 1024 * 1024, 'a') + "\n");
    const SettingsFile file(path);
    QCOMPARE(file.problem(),
             QStringLiteral("it is 20.00 MiB, and a settings file is at most 1.00 MiB"));
    QVERIFY(!file.contains(QStringLiteral("remote"), QStringLiteral("url")));
    // With nothing taken from the file there are no lines to report; the size is told through
    // problem() alone.
    QCOMPARE(file.review(known), QString());
    // A long text is cut to 79 characters and an ellipsis, and its full length is added in
    // parentheses. A short one, as in the next check, comes back whole in its quotes, without a
    // count.
    QCOMPARE(SettingsFile::quoted(QString(5000, u'a')),
             u'"' + QString(79, u'a') + QStringLiteral("…\" (5000 characters)"));
    QCOMPARE(SettingsFile::quoted(QStringLiteral("1503")), QStringLiteral("\"1503\""));
}

// The state file is the station's own: one that is damaged says so, and the next keep
// writes it whole and says that it did.
void SettingsFileTest::aDamagedStateFileIsToldAndWrittenWhole() {
    const QString path = dir_->filePath(QStringLiteral("calvenor.state"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[graph\nwidth=700\n");
    // Closing writes out what QFile still buffers; StateFile opens the same path on the next line
    // and has to find the damaged text.
    file.close();
    StateFile state(path);
    // readProblem() tells of the damage found on reading, while problem() is checked after keep()
    // and is empty once the write has worked.
    QVERIFY2(state.readProblem().contains(QStringLiteral("line 1")),
             qPrintable(state.readProblem()));
    QVERIFY(state.keep(QStringLiteral("graph"), {{QStringLiteral("x"), 5}}));
    QCOMPARE(state.problem(), QString());
    // New objects are made for these checks, so they look at what is on disk and not at what state
    // holds in memory. The number 5 was kept, but it comes back as the text "5".
    QCOMPARE(StateFile(path).readProblem(), QString());
    QCOMPARE(StateFile(path).value(QStringLiteral("graph"), QStringLiteral("x")),
             QVariant(QStringLiteral("5")));
}

void SettingsFileTest::channelsSection_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("headers");  // of channels 1 and 4
    QTest::addColumn<QStringList>("captions"); // of channels 1 and 4
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QString>("problem"); // a part of it, or empty for none

    const QStringList fields{QStringLiteral("Temp1"), QStringLiteral("Temp4")};
    const QStringList panels{QStringLiteral("Sensor1"), QStringLiteral("Sensor4")};
    QTest::newRow("none") << QByteArray() << fields << panels << false << QString();
    // The name loses the blanks at its end, the unit goes into both headers, and the caption takes
    // the name without the unit. The literal is split because the C would otherwise be read as a
    // further digit of \xb0.
    QTest::newRow("names, a unit and keep")
        << QByteArray("[channels]\nname4 = Mash tun  \nunit = \xc2\xb0"
                      "C\nkeep = yes\n")
        << QStringList{QStringLiteral("Temp1 [°C]"), QStringLiteral("Temp4 Mash tun [°C]")}
        << QStringList{QStringLiteral("Sensor1"), QStringLiteral("Mash tun")} << true << QString();
    QTest::newRow("a name alone")
        << QByteArray("[channels]\nname1 = \"Kettle, top\"\nkeep = false\n")
        << QStringList{QStringLiteral("Temp1 Kettle, top"), QStringLiteral("Temp4")}
        << QStringList{QStringLiteral("Kettle, top"), QStringLiteral("Sensor4")} << false
        << QString();
    QTest::newRow("an empty name is none")
        << QByteArray("[channels]\nname1 =\n") << fields << panels << false << QString();
    // The 33 letters are too many for a name, and keep = true is dropped along with it, so the row
    // expects false.
    QTest::newRow("a name too long")
        << QByteArray("[channels]\nname4 = ") + QByteArray(33, 'x') + "\nkeep = true\n"
        << fields << panels << false << QStringLiteral("name4 = \"xxxxxxxx");
    // "degrees C" has 9 characters, one over the limit of 8. The name for channel 1 is well formed
    // but goes unused too.
    QTest::newRow("a unit too long")
        << QByteArray("[channels]\nunit = degrees C\nname1 = Kettle\n") << fields << panels << false
        << QStringLiteral("unit = \"degrees C\" is longer than 8 characters");
    QTest::newRow("keep that is no yes or no")
        << QByteArray("[channels]\nkeep = always\n") << fields << panels << false
        << QStringLiteral("keep = \"always\" is not true or false");
    // The quote is not closed, so the line is refused when the file is read. That also counts
    // against the section, and the keep on the next line has no effect.
    QTest::newRow("a line that cannot be read")
        << QByteArray("[channels]\nname1 = \"Kettle\nkeep = true\n") << fields << panels << false
        << QStringLiteral("line 2");
}

// A section that cannot be used as written is not used at all: a channel named wrongly
// is not shown under another name, nor settings kept that were not asked for.
void SettingsFileTest::channelsSection() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, headers);
    QFETCH(QStringList, captions);
    QFETCH(bool, keep);
    QFETCH(QString, problem);
    const ChannelsSettings settings = ChannelsSettings::read(SettingsFile(write(text)));
    // Channels are counted from 0 here, so 0 and 3 are channels 1 and 4. The outer parentheses
    // keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE((QStringList{settings.names.header(0), settings.names.header(3)}), headers);
    QCOMPARE((QStringList{settings.names.caption(0), settings.names.caption(3)}), captions);
    QCOMPARE(settings.keep, keep);
    if (problem.isEmpty()) {
        QCOMPARE(settings.problem, QString());
    } else {
        QVERIFY2(settings.problem.contains(problem), qPrintable(settings.problem));
        // A problem leaves no name set, so the headers and captions compared above are the
        // built-in ones.
        QVERIFY(!settings.names.any());
        QVERIFY(shownSafely(settings.problem));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SettingsFileTest)
#include "settings_file_test.moc"
