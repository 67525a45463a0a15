#include "tools/log/CommandLine.h"

#include <QTest>

using Command = Invocation::Command;

class LogCommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void wrongCommandLines_data();
    void wrongCommandLines();
    void help_data();
    void help();
    void aWrongCommandLineNamesTheRightHelp_data();
    void aWrongCommandLineNamesTheRightHelp();
    void version_data();
    void version();
};

void LogCommandLineTest::commands_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected"); // the invocation, written out by describe()

    QTest::newRow("check, the program's file") << QStringList{"check"} << "check file=";
    QTest::newRow("--file first") << QStringList{"--file", "/data/brel.mdb", "check"}
                                  << "check file=/data/brel.mdb";
    QTest::newRow("--file=PATH after the command")
        << QStringList{"check", "--file=x.mdb"} << "check file=x.mdb";
    QTest::newRow("export, all defaults")
        << QStringList{"export"} << "export file= from= to= format=csv output=";
    QTest::newRow("export a range as a workbook")
        << QStringList{"export",   "--from", "2026-12-01", "--to=2026-12-31",
                       "--format", "xlsx",   "-o",         "dec.xlsx"}
        << "export file= from=2026-12-01 to=2026-12-31 format=xlsx output=dec.xlsx";
    QTest::newRow("export --output") << QStringList{"export", "--output=a.csv"}
                                     << "export file= from= to= format=csv output=a.csv";
    QTest::newRow("stats") << QStringList{"stats", "--gap", "300", "--from", "2026-12-22T10:00"}
                           << "stats file= from=2026-12-22T10:00 to= gap=300";
    QTest::newRow("stats, default gap") << QStringList{"stats"} << "stats file= from= to= gap=60";
    QTest::newRow("prune") << QStringList{"prune", "--before", "2026-01-01", "--backup", "b.mdb"}
                           << "prune file= before=2026-01-01 backup=b.mdb";
    QTest::newRow("prune of unsent records")
        << QStringList{"prune", "--unsent", "--before", "2026-01-01", "--backup", "b.mdb"}
        << "prune file= before=2026-01-01 backup=b.mdb unsent";
    QTest::newRow("import") << QStringList{"import", "old.csv"}
                            << "import file= csv=old.csv renumber=0 skipBad=0";
    QTest::newRow("import with both options")
        << QStringList{"--file", "n.mdb", "import", "--renumber", "old.csv", "--skip-bad"}
        << "import file=n.mdb csv=old.csv renumber=1 skipBad=1";
}

namespace {

QString describe(const Invocation& i) {
    switch (i.command) {
    case Command::Check:
        return QStringLiteral("check file=%1").arg(i.file);
    case Command::Export:
        return QStringLiteral("export file=%1 from=%2 to=%3 format=%4 output=%5")
            .arg(i.file, i.from, i.to,
                 i.format == Invocation::Format::Csv ? QStringLiteral("csv")
                                                     : QStringLiteral("xlsx"),
                 i.output);
    case Command::Stats:
        return QStringLiteral("stats file=%1 from=%2 to=%3 gap=%4")
            .arg(i.file, i.from, i.to)
            .arg(i.gapSeconds);
    case Command::Prune:
        return QStringLiteral("prune file=%1 before=%2 backup=%3%4")
            .arg(i.file, i.before, i.backup, i.unsent ? QStringLiteral(" unsent") : QString());
    case Command::Import:
        return QStringLiteral("import file=%1 csv=%2 renumber=%3 skipBad=%4")
            .arg(i.file, i.csv)
            .arg(int(i.renumber))
            .arg(int(i.skipBad));
    }
    return {};
}

} // namespace

void LogCommandLineTest::commands() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    QVERIFY(parsed.help.isEmpty());
    QVERIFY(parsed.invocation);
    QCOMPARE(describe(*parsed.invocation), expected);
}

void LogCommandLineTest::wrongCommandLines_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("nothing") << QStringList() << "a command is needed";
    QTest::newRow("an unknown command") << QStringList{"show"} << "there is no command \"show\"";
    QTest::newRow("an unknown option first")
        << QStringList{"--verbose", "check"} << "unknown option --verbose";
    QTest::newRow("--file without a path") << QStringList{"--file"} << "--file needs";
    QTest::newRow("--file twice") << QStringList{"--file", "a", "check", "--file", "b"}
                                  << "--file is given twice";
    QTest::newRow("an option of another command")
        << QStringList{"check", "--from", "2026-01-01"} << "check has no option --from";
    QTest::newRow("an argument too many")
        << QStringList{"stats", "extra"} << "stats takes no argument \"extra\"";
    QTest::newRow("a format that is none")
        << QStringList{"export", "--format", "ods"} << "--format takes csv or xlsx";
    QTest::newRow("a workbook to standard output")
        << QStringList{"export", "--format=xlsx"} << "a workbook needs a file";
    QTest::newRow("--from without a time")
        << QStringList{"export", "--from"} << "--from needs a date";
    QTest::newRow("an empty --to") << QStringList{"stats", "--to="} << "--to needs a date";
    QTest::newRow("a gap of letters")
        << QStringList{"stats", "--gap", "long"} << "--gap takes a whole number";
    QTest::newRow("a gap of none") << QStringList{"stats", "--gap=0"} << "--gap takes";
    QTest::newRow("prune without --before")
        << QStringList{"prune", "--backup", "b"} << "prune needs --before";
    QTest::newRow("prune without --backup")
        << QStringList{"prune", "--before", "2026-01-01"} << "prune needs --backup";
    QTest::newRow("import without a file")
        << QStringList{"import", "--renumber"} << "import needs the CSV file";
    QTest::newRow("import with two files")
        << QStringList{"import", "a.csv", "b.csv"} << "import takes no argument \"b.csv\"";
    QTest::newRow("a value for a switch")
        << QStringList{"import", "a.csv", "--renumber=yes"} << "--renumber takes no value";
    QTest::newRow("help for a command that is none")
        << QStringList{"help", "show"} << "there is no command \"show\"";
}

void LogCommandLineTest::wrongCommandLines() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    QVERIFY(!parsed.invocation);
    QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
}

void LogCommandLineTest::help_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage");

    QTest::newRow("--help") << QStringList{"--help"} << "Usage: calvenor-log [--file PATH] COMMAND";
    QTest::newRow("help") << QStringList{"help"} << "Usage: calvenor-log [--file PATH] COMMAND";
    for (const char* command : {"export", "stats", "check", "prune", "import"}) {
        const QString name = QString::fromLatin1(command);
        const QString usage = QStringLiteral("Usage: calvenor-log [--file PATH] %1").arg(name);
        QTest::newRow(qPrintable(name + " --help")) << QStringList{name, "--help"} << usage;
        QTest::newRow(qPrintable("help " + name)) << QStringList{"help", name} << usage;
        QTest::newRow(qPrintable(name + " -h after --file"))
            << QStringList{"--file", "x", name, "-h"} << usage;
    }
}

void LogCommandLineTest::help() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    QVERIFY(!parsed.invocation);
    QVERIFY(parsed.error.isEmpty());
    QVERIFY2(parsed.help.startsWith(usage), qPrintable(parsed.help));
}

void LogCommandLineTest::aWrongCommandLineNamesTheRightHelp_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("command"); // empty: the program's help
    QTest::newRow("prune without its backup")
        << QStringList{"prune", "--before", "2026-01-01"} << "prune";
    QTest::newRow("an option prune has not")
        << QStringList{"--file", "x.mdb", "prune", "--after", "2026-01-01"} << "prune";
    QTest::newRow("a value for import's switch")
        << QStringList{"import", "a.csv", "--skip-bad=1"} << "import";
    QTest::newRow("no command") << QStringList{"--file", "x.mdb"} << "";
    QTest::newRow("a command that is none") << QStringList{"show"} << "";
}

void LogCommandLineTest::aWrongCommandLineNamesTheRightHelp() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, command);
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    QVERIFY(!parsed.error.isEmpty());
    QCOMPARE(parsed.command ? commandName(*parsed.command) : QString(), command);
}

void LogCommandLineTest::version_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("alone") << QStringList{"--version"};
    QTest::newRow("with a command") << QStringList{"check", "--version"};
}

void LogCommandLineTest::version() {
    QFETCH(QStringList, arguments);
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    QVERIFY(parsed.version);
    QVERIFY(!parsed.invocation);
    QVERIFY(parsed.error.isEmpty());
}

QTEST_GUILESS_MAIN(LogCommandLineTest)
#include "log_command_line_test.moc"
