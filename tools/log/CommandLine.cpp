#include "tools/log/CommandLine.h"

#include <QHash>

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

// Walks the arguments, splitting --name=value.
class Arguments {
public:
    explicit Arguments(const QStringList& arguments)
        : arguments_(arguments) {}

    bool atEnd() const { return next_ >= arguments_.size() && !pendingValue_; }

    // The next argument; for --name=value, "--name" (and the value is pending).
    QString take() {
        const QString argument = arguments_[next_++];
        if (argument.startsWith(QLatin1String("--")) && argument.contains(u'=')) {
            const qsizetype equals = argument.indexOf(u'=');
            pendingValue_ = argument.mid(equals + 1);
            return argument.left(equals);
        }
        return argument;
    }

    // The value of the option just taken; nothing when there is none.
    std::optional<QString> value() {
        if (pendingValue_)
            return std::exchange(pendingValue_, std::nullopt);
        if (next_ >= arguments_.size())
            return std::nullopt;
        return arguments_[next_++];
    }

    // A value was given to an option that takes none.
    bool valueLeft() const { return pendingValue_.has_value(); }

private:
    QStringList arguments_;
    qsizetype next_ = 0;
    std::optional<QString> pendingValue_;
};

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

ParsedCommandLine parse(const QStringList& arguments) {
    Arguments args(arguments);
    Invocation invocation;
    std::optional<Command> command;
    bool fileGiven = false;

    while (!args.atEnd()) {
        const QString argument = args.take();
        const auto needValue = [&]() -> std::optional<QString> {
            std::optional<QString> value = args.value();
            if (!value || value->isEmpty())
                return std::nullopt;
            return value;
        };
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            return helpWith(command ? commandHelp(*command) : programHelp());
        }
        if (argument == QLatin1String("--version")) {
            ParsedCommandLine parsed;
            parsed.version = true;
            return parsed;
        }
        if (argument == QLatin1String("--file")) {
            const std::optional<QString> value = needValue();
            if (!value)
                return failure(QStringLiteral("--file needs the path of a record file"));
            if (fileGiven)
                return failure(QStringLiteral("--file is given twice"));
            invocation.file = *value;
            fileGiven = true;
            continue;
        }
        if (!command) {
            if (argument == QLatin1String("help")) {
                if (args.atEnd())
                    return helpWith(programHelp());
                const QString name = args.take();
                if (!commandNames().contains(name))
                    return failure(QStringLiteral("there is no command \"%1\"").arg(name));
                return helpWith(commandHelp(commandNames().value(name)));
            }
            if (argument.startsWith(u'-'))
                return failure(
                    QStringLiteral("unknown option %1 before the command").arg(argument));
            if (!commandNames().contains(argument))
                return failure(QStringLiteral("there is no command \"%1\"").arg(argument));
            command = commandNames().value(argument);
            invocation.command = *command;
            continue;
        }

        // Options of the command.
        const Command c = *command;
        const bool ranged = c == Command::Export || c == Command::Stats;
        if (ranged && (argument == QLatin1String("--from") || argument == QLatin1String("--to"))) {
            const std::optional<QString> value = needValue();
            if (!value)
                return failure(QStringLiteral("%1 needs a date or a date and time").arg(argument));
            (argument == QLatin1String("--from") ? invocation.from : invocation.to) = *value;
        } else if (c == Command::Export && argument == QLatin1String("--format")) {
            const std::optional<QString> value = needValue();
            if (value == QLatin1String("csv"))
                invocation.format = Invocation::Format::Csv;
            else if (value == QLatin1String("xlsx"))
                invocation.format = Invocation::Format::Xlsx;
            else
                return failure(QStringLiteral("--format takes csv or xlsx"));
        } else if (c == Command::Export &&
                   (argument == QLatin1String("-o") || argument == QLatin1String("--output"))) {
            const std::optional<QString> value = needValue();
            if (!value)
                return failure(
                    QStringLiteral("%1 needs the name of the file to write").arg(argument));
            invocation.output = *value;
        } else if (c == Command::Stats && argument == QLatin1String("--gap")) {
            const std::optional<QString> value = needValue();
            bool number = false;
            const qint64 seconds = value ? value->toLongLong(&number) : 0;
            if (!number || seconds < 1)
                return failure(QStringLiteral("--gap takes a whole number of seconds, 1 or more"));
            invocation.gapSeconds = seconds;
        } else if (c == Command::Prune && argument == QLatin1String("--before")) {
            const std::optional<QString> value = needValue();
            if (!value)
                return failure(QStringLiteral("--before needs a date or a date and time"));
            invocation.before = *value;
        } else if (c == Command::Prune && argument == QLatin1String("--backup")) {
            const std::optional<QString> value = needValue();
            if (!value)
                return failure(QStringLiteral("--backup needs the name of the backup file"));
            invocation.backup = *value;
        } else if (c == Command::Prune && argument == QLatin1String("--unsent")) {
            invocation.unsent = true;
        } else if (c == Command::Import && argument == QLatin1String("--renumber")) {
            invocation.renumber = true;
        } else if (c == Command::Import && argument == QLatin1String("--skip-bad")) {
            invocation.skipBad = true;
        } else if (c == Command::Import && !argument.startsWith(u'-') && invocation.csv.isEmpty()) {
            invocation.csv = argument;
        } else if (argument.startsWith(u'-') && argument.size() > 1) {
            return failure(QStringLiteral("%1 has no option %2").arg(commandName(c), argument));
        } else {
            return failure(
                QStringLiteral("%1 takes no argument \"%2\"").arg(commandName(c), argument));
        }
        if (args.valueLeft())
            return failure(QStringLiteral("%1 takes no value").arg(argument));
    }

    if (!command)
        return failure(
            QStringLiteral("a command is needed: export, stats, check, prune or import"));
    if (*command == Command::Export && invocation.format == Invocation::Format::Xlsx &&
        invocation.output.isEmpty())
        return failure(QStringLiteral("a workbook needs a file to go to: -o FILE.xlsx"));
    if (*command == Command::Prune && invocation.before.isEmpty())
        return failure(QStringLiteral("prune needs --before T: the records before T are removed"));
    if (*command == Command::Prune && invocation.backup.isEmpty())
        return failure(QStringLiteral("prune needs --backup FILE: the whole file is copied there "
                                      "first"));
    if (*command == Command::Import && invocation.csv.isEmpty())
        return failure(QStringLiteral("import needs the CSV file to read"));

    ParsedCommandLine parsed;
    parsed.invocation = invocation;
    return parsed;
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
