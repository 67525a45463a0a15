#include "tools/log/CommandLine.h"

#include <QCommandLineParser>
#include <QHash>
#include <QRegularExpression>

namespace {

using Command = Invocation::Command;

const QHash<QString, Command>& commandNames() {
    static const QHash<QString, Command> names = {{QStringLiteral("export"), Command::Export},
                                                  {QStringLiteral("stats"), Command::Stats},
                                                  {QStringLiteral("check"), Command::Check},
                                                  {QStringLiteral("prune"), Command::Prune},
                                                  {QStringLiteral("import"), Command::Import}};
    return names;
}

ParsedCommandLine failure(const QString& message) {
    ParsedCommandLine parsed;
    parsed.error = message;
    return parsed;
}

ParsedCommandLine helpWith(const QString& text) {
    ParsedCommandLine parsed;
    parsed.help = text;
    return parsed;
}

ParsedCommandLine parse(const QStringList& arguments);

} // namespace

QString commandName(Command command) {
    return commandNames().key(command);
}

ParsedCommandLine parseCommandLine(const QStringList& arguments) {
    ParsedCommandLine parsed = parse(arguments);
    if (!parsed.error.isEmpty() && !parsed.command) {
        // A command named after a wrong option still decides which help is the right one.
        for (const QString& argument : arguments)
            if (commandNames().contains(argument)) {
                parsed.command = commandNames().value(argument);
                break;
            }
    }
    return parsed;
}

namespace {

// What an option of a command says when its value is missing or empty.
struct ValueOption {
    QStringList names;
    QString valueName;
    QString needs; // the message for a missing or empty value
};

// The message of an option whose value is missing, as the option was written.
QString needs(const ValueOption& option, const QString& written) {
    return option.needs.contains(QLatin1String("%1")) ? option.needs.arg(written) : option.needs;
}

QList<ValueOption> valueOptions(std::optional<Command> command) {
    QList<ValueOption> options{{{QStringLiteral("file")},
                                QStringLiteral("PATH"),
                                QStringLiteral("--file needs the path of a record file")}};
    if (!command)
        return options;
    const QString time = QStringLiteral("T");
    switch (*command) {
    case Command::Export:
        options << ValueOption{{QStringLiteral("format")},
                               QStringLiteral("FORMAT"),
                               QStringLiteral("--format takes csv or xlsx")}
                << ValueOption{{QStringLiteral("o"), QStringLiteral("output")},
                               QStringLiteral("FILE"),
                               QStringLiteral("%1 needs the name of the file to write")};
        [[fallthrough]];
    case Command::Stats:
        options << ValueOption{{QStringLiteral("from")},
                               time,
                               QStringLiteral("--from needs a date or a date and time")}
                << ValueOption{{QStringLiteral("to")},
                               time,
                               QStringLiteral("--to needs a date or a date and time")};
        if (*command == Command::Stats)
            options << ValueOption{{QStringLiteral("gap")},
                                   QStringLiteral("SECONDS"),
                                   QStringLiteral("--gap takes a whole number of seconds, 1 or "
                                                  "more")};
        break;
    case Command::Prune:
        options << ValueOption{{QStringLiteral("before")},
                               time,
                               QStringLiteral("--before needs a date or a date and time")}
                << ValueOption{{QStringLiteral("backup")},
                               QStringLiteral("FILE"),
                               QStringLiteral("--backup needs the name of the backup file")};
        break;
    case Command::Check:
    case Command::Import:
        break;
    }
    return options;
}

QStringList switches(std::optional<Command> command) {
    if (command == Command::Prune)
        return {QStringLiteral("unsent")};
    if (command == Command::Import)
        return {QStringLiteral("renumber"), QStringLiteral("skip-bad")};
    return {};
}

// How an option is written on the command line.
QString written(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The command named, if any: the first argument that is neither an option of the program
// nor the value of --file. Also what stands before it that the program does not know.
struct CommandWord {
    qsizetype index = -1;
    QString unknownOption; // an option before the command that is not the program's
};

CommandWord findCommand(const QStringList& arguments) {
    CommandWord found;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--file")) {
            ++i;
            continue;
        }
        if (argument.startsWith(QLatin1String("--file=")) || argument == QLatin1String("-h") ||
            argument == QLatin1String("--help") || argument == QLatin1String("--version"))
            continue;
        if (argument.startsWith(u'-')) {
            found.unknownOption = argument.section(u'=', 0, 0);
            return found;
        }
        found.index = i;
        return found;
    }
    return found;
}

// The name of the option that Qt's parser names in its error, as written.
QString optionInError(const QString& error) {
    static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
    const QRegularExpressionMatch match = quoted.match(error);
    return match.hasMatch() ? match.captured(1).section(u'=', 0, 0) : QString();
}

// What is wrong with the options as Qt's parser read them, or empty when nothing is.
QString optionError(const QCommandLineParser& parser, bool parsed, const QList<ValueOption>& values,
                    std::optional<Command> command) {
    if (parsed)
        return {};
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString unknown = written(parser.unknownOptionNames().first());
        if (!command)
            return QStringLiteral("unknown option %1 before the command").arg(unknown);
        return QStringLiteral("%1 has no option %2").arg(commandName(*command), unknown);
    }
    const QString option = optionInError(parser.errorText());
    for (const ValueOption& value : values)
        for (const QString& name : value.names)
            if (written(name) == option)
                return needs(value, option);
    return QStringLiteral("%1 takes no value").arg(option);
}

// The command's own options into the invocation; what is wrong with them, or empty.
QString readCommandOptions(const QCommandLineParser& parser, Invocation& invocation) {
    const Command command = invocation.command;
    const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
    const auto given = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
    switch (command) {
    case Command::Export:
        if (given("format")) {
            if (value("format") == QLatin1String("csv"))
                invocation.format = Invocation::Format::Csv;
            else if (value("format") == QLatin1String("xlsx"))
                invocation.format = Invocation::Format::Xlsx;
            else
                return QStringLiteral("--format takes csv or xlsx");
        }
        invocation.output = value("output");
        [[fallthrough]];
    case Command::Stats:
        invocation.from = value("from");
        invocation.to = value("to");
        if (command == Command::Stats && given("gap")) {
            bool number = false;
            const qint64 seconds = value("gap").toLongLong(&number);
            if (!number || seconds < 1)
                return QStringLiteral("--gap takes a whole number of seconds, 1 or more");
            invocation.gapSeconds = seconds;
        }
        break;
    case Command::Prune:
        invocation.before = value("before");
        invocation.backup = value("backup");
        invocation.unsent = given("unsent");
        break;
    case Command::Import:
        invocation.renumber = given("renumber");
        invocation.skipBad = given("skip-bad");
        break;
    case Command::Check:
        break;
    }
    return {};
}

// A command given without what it needs: what is missing, or empty.
QString missingRequirement(const Invocation& invocation) {
    const Command command = invocation.command;
    if (command == Command::Export && invocation.format == Invocation::Format::Xlsx &&
        invocation.output.isEmpty())
        return QStringLiteral("a workbook needs a file to go to: -o FILE.xlsx");
    if (command == Command::Prune && invocation.before.isEmpty())
        return QStringLiteral("prune needs --before T: the records before T are removed");
    if (command == Command::Prune && invocation.backup.isEmpty())
        return QStringLiteral("prune needs --backup FILE: the whole file is copied there "
                              "first");
    if (command == Command::Import && invocation.csv.isEmpty())
        return QStringLiteral("import needs the CSV file to read");

    return {};
}

ParsedCommandLine parse(const QStringList& arguments) {
    const CommandWord word = findCommand(arguments);
    std::optional<Command> command;
    QStringList rest = arguments;
    if (word.index >= 0) {
        const QString name = arguments[word.index];
        rest.removeAt(word.index);
        if (name == QLatin1String("help")) {
            if (word.index >= rest.size())
                return helpWith(programHelp());
            const QString asked = rest[word.index];
            if (!commandNames().contains(asked))
                return failure(QStringLiteral("there is no command \"%1\"").arg(asked));
            return helpWith(commandHelp(commandNames().value(asked)));
        }
        if (!commandNames().contains(name))
            return failure(QStringLiteral("there is no command \"%1\"").arg(name));
        command = commandNames().value(name);
    }

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    parser.addOption(help);
    parser.addOption(version);
    const QList<ValueOption> values = valueOptions(command);
    for (const ValueOption& option : values)
        parser.addOption(QCommandLineOption(option.names, QString(), option.valueName));
    for (const QString& name : switches(command))
        parser.addOption(QCommandLineOption(name, QString()));

    const bool parsed = parser.parse(QStringList{QStringLiteral("calvenor-log")} + rest);
    if (parser.isSet(help))
        return helpWith(command ? commandHelp(*command) : programHelp());
    if (parser.isSet(version)) {
        ParsedCommandLine asked;
        asked.version = true;
        return asked;
    }
    if (!word.unknownOption.isEmpty())
        return failure(
            QStringLiteral("unknown option %1 before the command").arg(word.unknownOption));
    if (const QString wrong = optionError(parser, parsed, values, command); !wrong.isEmpty())
        return failure(wrong);

    Invocation invocation;
    const QStringList files = parser.values(QStringLiteral("file"));
    if (files.size() > 1)
        return failure(QStringLiteral("--file is given twice"));
    // An option given an empty value (--to=) has none.
    for (const ValueOption& value : values)
        if (parser.isSet(value.names.first()) && parser.value(value.names.first()).isEmpty())
            return failure(needs(value, written(value.names.first())));
    if (!files.isEmpty())
        invocation.file = files.first();
    if (!command)
        return failure(
            QStringLiteral("a command is needed: export, stats, check, prune or import"));
    invocation.command = *command;

    const QStringList positional = parser.positionalArguments();
    const qsizetype taken = *command == Command::Import ? 1 : 0;
    if (positional.size() > taken)
        return failure(QStringLiteral("%1 takes no argument \"%2\"")
                           .arg(commandName(*command), positional[taken]));
    if (*command == Command::Import && !positional.isEmpty())
        invocation.csv = positional.first();

    if (const QString wrong = readCommandOptions(parser, invocation); !wrong.isEmpty())
        return failure(wrong);
    if (const QString wrong = missingRequirement(invocation); !wrong.isEmpty())
        return failure(wrong);

    ParsedCommandLine result;
    result.invocation = invocation;
    return result;
}

} // namespace

QString programHelp() {
    return QStringLiteral(
        "Usage: calvenor-log [--file PATH] COMMAND [OPTIONS]\n"
        "Works on the station's record file brel.mdb, also while the station runs.\n"
        "\n"
        "Commands:\n"
        "  export   write the records as CSV or as a workbook (.xlsx)\n"
        "  stats    count, first and last time, each channel's range and mean, gaps\n"
        "  check    check the file: integrity, schema, tally, serial numbers, times\n"
        "  prune    remove the records before a time, after a backup of the file\n"
        "  import   add the records of a CSV file (from mdb-export or from export)\n"
        "\n"
        "Options:\n"
        "  --file PATH  the record file (default: brel.mdb next to the program)\n"
        "  --help       this help; COMMAND --help (or help COMMAND) for a command's\n"
        "  --version    the version of the program\n"
        "\n"
        "Beside a running station: export, stats and check read the file as it stood when\n"
        "they began; prune removes records a few at a time while the station logs on;\n"
        "import refuses to run, naming the station (end it, import, start it again).\n"
        "\n"
        "Times T are ISO 8601 dates or dates and times, in local time unless they end in\n"
        "an offset: 2026-12-22, 2026-12-22T10:30, 2026-12-22 10:30:15, 2026-12-22T10:30+01:00.\n"
        "A date or time names all of its day, minute or second.\n"
        "\n"
        "Exit status: 0 done (check: every check holds), 1 failed (check: findings),\n"
        "2 the command line is wrong, 130 interrupted (Ctrl-C), 143 ended (SIGTERM).\n");
}

QString commandHelp(Invocation::Command command) {
    switch (command) {
    case Command::Export:
        return QStringLiteral(
            "Usage: calvenor-log [--file PATH] export [--from T] [--to T] [--format csv|xlsx] "
            "[-o FILE]\n"
            "Writes the records from T to T (both included), in the order they were stored.\n"
            "\n"
            "  --from T         the first time to export (default: the oldest record)\n"
            "  --to T           the last time to export (default: the newest record)\n"
            "  --format FORMAT  csv (default): RFC 4180, times in ISO 8601 with their offset;\n"
            "                   xlsx: a workbook with a sheet Records and a sheet Chart\n"
            "  -o, --output FILE  the file to write (default for csv: standard output;\n"
            "                   a workbook needs one); - is standard output\n"
            "\n"
            "A file appears only once it is complete, and replaces one of that name whole;\n"
            "a symbolic link is followed to the file it names. A device or a FIFO\n"
            "(/dev/null, a named pipe) is written into. The record file, its -wal, -shm and\n"
            "-journal, and the log of any running station are refused.\n"
            "\n"
            "A sheet holds 1,048,575 records below its header: a larger workbook takes the\n"
            "newest that fit and says how many older ones were left out.\n");
    case Command::Stats:
        return QStringLiteral(
            "Usage: calvenor-log [--file PATH] stats [--from T] [--to T] [--gap SECONDS]\n"
            "Prints the count of records, the first and last time, each channel's minimum,\n"
            "maximum and mean, and the gaps between records longer than SECONDS.\n"
            "\n"
            "  --from T         the first time to include\n"
            "  --to T           the last time to include\n"
            "  --gap SECONDS    the shortest gap to list (default: 60)\n");
    case Command::Check:
        return QStringLiteral(
            "Usage: calvenor-log [--file PATH] check\n"
            "Checks the record file without changing it: SQLite's integrity check, the\n"
            "schema, the tally of records against their count, serial numbers in sequence,\n"
            "times in the stored form and in order, temperatures as finite numbers, and\n"
            "what interrupted runs left beside the file. Prints each finding on a line of\n"
            "its own (records counted from 1 in the order they were stored), or \"ok\" and\n"
            "the count of records.\n"
            "\n"
            "Exit status: 0 when every check holds, 1 when there are findings.\n");
    case Command::Prune:
        return QStringLiteral(
            "Usage: calvenor-log [--file PATH] prune --before T --backup FILE [--unsent]\n"
            "Copies the whole record file to FILE (a new file), then removes the records\n"
            "from before T, a few at a time, so a running station goes on logging.\n"
            "\n"
            "  --before T       records from before this time are removed (the records\n"
            "                   of T itself are kept)\n"
            "  --backup FILE    where the copy goes; it must not exist yet\n"
            "  --unsent         remove records that remote logging has not yet published\n"
            "                   too (default: refuse, and say how many wait for the broker)\n"
            "\n"
            "The file keeps its size; the room of the removed records is used again.\n"
            "Interrupted, it stops at once and says what was removed; the backup is then\n"
            "complete, or not there at all.\n");
    case Command::Import:
        return QStringLiteral(
            "Usage: calvenor-log [--file PATH] import FILE.csv [--renumber] [--skip-bad]\n"
            "Appends the records of a CSV file: the one mdb-export writes from an old\n"
            "Access log (mdb-export brel.mdb log > old.csv), or one that export wrote.\n"
            "The record file is created when it does not exist. Every row is checked first,\n"
            "by the rules of check; the records then go in as one transaction: an import\n"
            "that is interrupted or fails leaves none of them. It refuses while a station\n"
            "has the file open as its log. Imported records are never published by remote\n"
            "logging.\n"
            "\n"
            "  --renumber       give the records serial numbers after the existing ones\n"
            "                   (default: keep the serial numbers in the file)\n"
            "  --skip-bad       import the good rows when some are bad (default: a bad\n"
            "                   row is reported and nothing is imported)\n"
            "\n"
            "Dates without an offset (12/22/26 13:45:10 from mdb-export) are local time.\n");
    }
    return {};
}
