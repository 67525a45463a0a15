#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What calvenor-log was asked to do: calvenor-log [--file PATH] COMMAND [OPTIONS].
struct Invocation {
    enum class Command { Export, Stats, Check, Prune, Import };

    Command command = Command::Check;
    QString file; // empty: brel.mdb next to the program

    // Times as given; parsed by the command, which knows the time zone.
    QString from;
    QString to;
    QString before;

    // export
    enum class Format { Csv, Xlsx };
    Format format = Format::Csv;
    QString output; // empty: standard output

    // stats
    qint64 gapSeconds = 60;

    // prune
    QString backup;
    bool unsent = false; // remove records the broker has not acknowledged as well

    // import
    QString csv;
    bool renumber = false;
    bool skipBad = false;
};

struct ParsedCommandLine {
    std::optional<Invocation> invocation; // set when a command is to run
    QString help;                         // set when help was asked for: print it
    bool version = false;                 // set when --version was asked for
    QString error;                        // set when the command line is wrong
    // With an error: the command it was for, when one was named, for the hint to its help.
    std::optional<Invocation::Command> command;
};

// The name of a command as it is typed.
QString commandName(Invocation::Command command);

ParsedCommandLine parseCommandLine(const QStringList& arguments);

// The help of the program, or of one command by its name.
QString programHelp();
QString commandHelp(Invocation::Command command);
