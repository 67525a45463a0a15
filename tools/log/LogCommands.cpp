#include "tools/log/LogCommands.h"

#include "recordfile/Check.h"
#include "recordfile/Export.h"
#include "recordfile/Failures.h"
#include "recordfile/Import.h"
#include "recordfile/OutputTarget.h"
#include "recordfile/PartFile.h"
#include "recordfile/Prune.h"
#include "recordfile/Stats.h"
#include "settings/ChannelsSettings.h"
#include "settings/SettingsFile.h"
#include "store/LogStore.h"
#include "store/StationLock.h"
#include "store/StoreFile.h"
#include "tools/log/TerminalProgress.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using Command = Invocation::Command;

void print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
}

// A word for a shell: quoted when it holds anything but plain path characters.
QString shellWord(const QString& word) {
    static const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z0-9_./:=+-]+$)"));
    if (plain.match(word).hasMatch())
        return word;
    return u'\'' + QString(word).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

QString timeText(const std::optional<StoredTime>& time) {
    return time ? QString::fromStdString(time->isoText()) : QStringLiteral("-");
}

QString numberText(double number) {
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

QString duration(std::int64_t seconds) {
    QStringList parts;
    const std::int64_t days = seconds / 86400;
    const std::int64_t hours = seconds % 86400 / 3600;
    const std::int64_t minutes = seconds % 3600 / 60;
    if (days > 0)
        parts << QStringLiteral("%1 d").arg(days);
    if (hours > 0)
        parts << QStringLiteral("%1 h").arg(hours);
    if (minutes > 0)
        parts << QStringLiteral("%1 min").arg(minutes);
    if (seconds % 60 > 0 || parts.isEmpty())
        parts << QStringLiteral("%1 s").arg(seconds % 60);
    return parts.join(u' ');
}

// Whether two paths name one existing file.
bool sameFile(const QString& one, const QString& other) {
    const FileIdentity first = FileIdentity::of(one);
    return first.exists && first == FileIdentity::of(other);
}

// A message in the tool's one style: it starts in lower case (unless it starts with a
// name such as "SQLite") and ends without a full stop.
QString sentence(QString text) {
    text = text.trimmed();
    while (text.endsWith(u'.'))
        text.chop(1);
    if (text.size() > 1 && text[0].isUpper() && !text[1].isUpper())
        text[0] = text[0].toLower();
    return text;
}

// While it lives, what is printed on standard error is kept from the user: libraries
// print there on their own (libxlsxwriter names its temporary files in "[ERROR]" lines),
// and the tool tells each failure itself. Only when the tool's own stream is not standard
// error. What was printed is kept, for the cause it may name.
class QuietLibraries {
public:
    explicit QuietLibraries(std::FILE* own) {
        if (::fileno(own) == STDERR_FILENO)
            return;
        std::fflush(stderr);
        sink_ = ::memfd_create("calvenor-log-library-messages", MFD_CLOEXEC);
        saved_ = ::dup(STDERR_FILENO);
        if (sink_ < 0 || saved_ < 0 || ::dup2(sink_, STDERR_FILENO) < 0) {
            if (saved_ >= 0)
                ::close(saved_);
            saved_ = -1;
        }
    }
    QuietLibraries(const QuietLibraries&) = delete;
    QuietLibraries& operator=(const QuietLibraries&) = delete;
    ~QuietLibraries() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
        if (sink_ >= 0)
            ::close(sink_);
    }

    // The system's error that the last library message names ("System error = No space
    // left on device"), or nothing.
    QString systemError() const {
        if (sink_ < 0)
            return {};
        std::fflush(stderr);
        QByteArray printed;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(sink_, buffer, sizeof buffer, at);
            if (got <= 0)
                break;
            printed.append(buffer, got);
            at += got;
        }
        const QByteArray marker = "System error = ";
        const qsizetype found = printed.lastIndexOf(marker);
        if (found < 0)
            return {};
        const qsizetype from = found + marker.size();
        const qsizetype end = printed.indexOf('\n', from);
        return QString::fromLocal8Bit(printed.mid(from, end < 0 ? -1 : end - from)).trimmed();
    }

private:
    int sink_ = -1;
    int saved_ = -1;
};

class Runner {
public:
    Runner(const LogTool& tool, const Invocation& invocation)
        : tool_(tool)
        , invocation_(invocation)
        , store_(invocation.file.isEmpty() ? tool.defaultStore : invocation.file) {}

    int run() {
        try {
            switch (invocation_.command) {
            case Command::Export:
                return exportRecords();
            case Command::Stats:
                return stats();
            case Command::Check:
                return check();
            case Command::Prune:
                return prune();
            case Command::Import:
                return import();
            }
        } catch (const std::exception& failure) {
            return fail(QString::fromUtf8(failure.what()));
        }
        return LogTool::failed;
    }

private:
    void say(const QString& message) const {
        print(tool_.err, QStringLiteral("calvenor-log: %1\n").arg(sentence(message)));
    }

    int fail(const QString& message) const {
        say(message);
        return LogTool::failed;
    }

    // A signal asked the run to stop, and it did: the message says what was kept.
    int interrupted(const QString& message) const {
        say(QStringLiteral("interrupted: ") + message);
        const int signal = tool_.stop != nullptr ? tool_.stop->load() : 0;
        return LogTool::signalled + (signal != 0 ? signal : SIGINT);
    }

    int usageError(const QString& message) const {
        print(tool_.err, QStringLiteral("calvenor-log: %1\nTry 'calvenor-log %2 --help'.\n")
                             .arg(sentence(message), commandName(invocation_.command)));
        return LogTool::usage;
    }

    TerminalProgress progress(const char* what, const char* unit = "records") const {
        static const std::atomic<int> never{0};
        return TerminalProgress(tool_.err, tool_.errIsTerminal, what, unit,
                                tool_.stop != nullptr ? *tool_.stop : never);
    }

    // The range of --from and --to; nothing (after the usage message) when one does not read.
    std::optional<TimeRange> range() const {
        TimeRange range;
        for (const auto& [text, edge, bound] :
             {std::tuple{invocation_.from, TimeArgument::Edge::Start, &range.from},
              std::tuple{invocation_.to, TimeArgument::Edge::End, &range.to}}) {
            if (text.isEmpty())
                continue;
            *bound = TimeArgument::parse(text, edge, tool_.local);
            if (!*bound) {
                usageError(QStringLiteral("\"%1\" is not %2").arg(text, TimeArgument::forms()));
                return std::nullopt;
            }
        }
        return range;
    }

    // Why `option` may not name `named` as a file to write, or nothing: the record file,
    // the files SQLite keeps beside it, and the log of any running station are never
    // written over, whatever path names them.
    QString outputRefusal(const QString& option, const QString& named) const {
        const OutputTarget target = OutputTarget::of(named);
        if (target.kind != OutputTarget::Kind::File)
            return {};
        const QString path = target.path;
        const QString shown = QDir::toNativeSeparators(named);
        if (sameFile(path, store_))
            return QStringLiteral("%1 names the record file itself").arg(option);
        static const std::array<std::pair<const char*, const char*>, 3> beside = {
            {{"-wal", "write-ahead log"},
             {"-shm", "write-ahead log's index"},
             {"-journal", "rollback journal"}}};
        for (const auto& [suffix, what] : beside) {
            if (!path.endsWith(QLatin1String(suffix)))
                continue;
            const QString base = path.chopped(qsizetype(std::strlen(suffix)));
            if (sameFile(base, store_))
                return QStringLiteral("%1 names %2, the %3 of the record file")
                    .arg(option, shown, QLatin1String(what));
            const StoreFile file = StoreFile::inspect(base);
            if (file.kind == StoreFile::Kind::Sqlite && QFileInfo(base).size() > 0)
                return QStringLiteral("%1 names %2, the %3 of the SQLite database %4")
                    .arg(option, shown, QLatin1String(what), QDir::toNativeSeparators(base));
        }
        if (const std::optional<LockHolder> holder = StationLock::holder(path))
            return QStringLiteral("%1 names %2, and %3").arg(option, shown, holder->text());
        return {};
    }

    // Removes what interrupted runs left where a file for `destination` is written, and
    // says what went.
    void removeLeftovers(const QString& destination) const {
        for (const PartFile::Leftover& leftover :
             PartFile::removeLeftovers(PartFile::folderFor(destination)))
            say(QStringLiteral("removed an unfinished %1 (%2) that an interrupted run left in %3")
                    .arg(QDir::toNativeSeparators(leftover.destination),
                         QLocale::c().formattedDataSize(leftover.bytes),
                         QDir::toNativeSeparators(QFileInfo(leftover.folder).absolutePath())));
    }

    QString exportAllCommand() const {
        QStringList words{QStringLiteral("calvenor-log")};
        if (!invocation_.file.isEmpty())
            words << QStringLiteral("--file") << shellWord(invocation_.file);
        words << QStringLiteral("export");
        if (!invocation_.from.isEmpty())
            words << QStringLiteral("--from") << shellWord(invocation_.from);
        if (!invocation_.to.isEmpty())
            words << QStringLiteral("--to") << shellWord(invocation_.to);
        words << QStringLiteral("-o") << QStringLiteral("records.csv");
        return words.join(u' ');
    }

    // The channels' names and unit from the station's settings file: the program's when the
    // record file is the program's, else the one beside the record file, as the station
    // finds it. A section that cannot be used is told, and the fields keep their own names.
    ChannelNames channelNames() const {
        const QString path =
            tool_.defaultSettings.isEmpty() || !sameFile(store_, tool_.defaultStore)
                ? QFileInfo(store_).dir().filePath(QStringLiteral("calvenor.ini"))
                : tool_.defaultSettings;
        const ChannelsSettings settings = ChannelsSettings::read(SettingsFile(path));
        if (!settings.problem.isEmpty())
            print(tool_.err, QStringLiteral("calvenor-log: %1\n").arg(sentence(settings.problem)));
        return settings.names;
    }

    int exportRecords() const {
        const std::optional<TimeRange> span = range();
        if (!span)
            return LogTool::usage;
        if (span->from && span->to && *span->from >= *span->to)
            return usageError(QStringLiteral("--from must come before --to"));
        const QString& output = invocation_.output;
        if (!output.isEmpty()) {
            if (const QString refusal = outputRefusal(QStringLiteral("-o"), output);
                !refusal.isEmpty())
                return usageError(refusal);
        }
        const bool workbook = invocation_.format == Invocation::Format::Xlsx;
        if (workbook && output == QLatin1String("-") && ::isatty(STDOUT_FILENO) == 1)
            return usageError(QStringLiteral("a workbook is not written to a terminal: -o "
                                             "FILE.xlsx, or - with standard output sent to a "
                                             "file or a pipe"));
        if (!output.isEmpty())
            removeLeftovers(output);
        const ChannelNames names = channelNames();
        RecordReader reader(store_);
        TerminalProgress shown = progress("exporting");
        ExportResult result;
        if (!workbook) {
            OutputFile file =
                output.isEmpty() ? OutputFile::standardOutput() : OutputFile::create(output);
            result = exportCsv(reader, *span, file, &shown, names);
        } else {
            const QuietLibraries quiet(tool_.err);
            try {
                result =
                    exportWorkbook(reader, *span, output, exportAllCommand(), &shown, {}, names);
            } catch (const WriteFailure&) {
                // libxlsxwriter's own words for a failed write name no cause ("Zip generic
                // error ZIP_ERRNO"); the system's error it printed is the cause.
                const QString cause = quiet.systemError();
                if (cause.isEmpty())
                    throw;
                const bool full = cause == QString::fromLocal8Bit(std::strerror(ENOSPC)) ||
                                  cause == QString::fromLocal8Bit(std::strerror(EDQUOT));
                throw WriteFailure(QStringLiteral("The workbook %1 cannot be written: %2.")
                                       .arg(QDir::toNativeSeparators(output),
                                            full ? QStringLiteral("the disk is full") : cause));
            }
        }
        if (result.cancelled)
            return interrupted(QStringLiteral("nothing was written"));
        if (!output.isEmpty())
            print(tool_.err,
                  QStringLiteral("%1 records written to %2\n")
                      .arg(result.written)
                      .arg(output == QLatin1String("-") ? QStringLiteral("standard output")
                                                        : QDir::toNativeSeparators(output)));
        if (result.leftOut > 0)
            print(tool_.err,
                  QStringLiteral("the %1 oldest records are left out to fit the sheet: %2 "
                                 "writes them all\n")
                      .arg(result.leftOut)
                      .arg(exportAllCommand()));
        return LogTool::done;
    }

    int stats() const {
        const std::optional<TimeRange> span = range();
        if (!span)
            return LogTool::usage;
        RecordReader reader(store_);
        TerminalProgress shown = progress("reading");
        const LogStats stats = LogStats::gather(reader, *span, invocation_.gapSeconds, &shown);
        if (stats.cancelled)
            return interrupted(QStringLiteral("no statistics were printed"));
        QString text = QStringLiteral("records: %1\nfirst: %2\nlast: %3\n")
                           .arg(stats.records)
                           .arg(timeText(stats.first), timeText(stats.last));
        if (stats.withoutTime > 0)
            text += QStringLiteral("without a date and time: %1\n").arg(stats.withoutTime);
        const auto row = [](const QStringList& cells) {
            QString line = cells[0].leftJustified(7);
            for (const QString& cell : cells.mid(1))
                line += u' ' + cell.rightJustified(10);
            return line + u'\n';
        };
        text += row({QStringLiteral("channel"), QStringLiteral("values"), QStringLiteral("minimum"),
                     QStringLiteral("maximum"), QStringLiteral("mean")});
        for (int channel = 0; channel < RecordCursor::channels; ++channel) {
            const LogStats::Channel& c = stats.channels[std::size_t(channel)];
            const auto cell = [&](const QString& value) {
                return c.values > 0 ? value : QStringLiteral("-");
            };
            text += row({QStringLiteral("Temp%1").arg(channel + 1), QString::number(c.values),
                         cell(numberText(c.minimum)), cell(numberText(c.maximum)),
                         cell(QString::number(c.mean, 'f', 3))});
        }
        text += QStringLiteral("gaps longer than %1: %2\n")
                    .arg(duration(invocation_.gapSeconds))
                    .arg(stats.gaps.size());
        for (const LogStats::Gap& gap : stats.gaps)
            text += QStringLiteral("%1 to %2 (%3)\n")
                        .arg(QString::fromStdString(gap.from.isoText()),
                             QString::fromStdString(gap.to.isoText()), duration(gap.seconds()));
        print(tool_.out, text);
        return LogTool::done;
    }

    int check() const {
        TerminalProgress shown = progress("checking");
        const CheckReport report = CheckReport::run(store_, &shown);
        if (report.cancelled)
            return interrupted(QStringLiteral("the check was not finished"));
        const QString file = QDir::toNativeSeparators(store_);
        if (report.findings.isEmpty()) {
            print(tool_.out, report.newFile
                                 ? QStringLiteral("ok: %1 is a new, empty record file; its "
                                                  "tables are made when the station opens "
                                                  "it\n")
                                       .arg(file)
                                 : QStringLiteral("ok: %1 records\n").arg(report.records));
            return LogTool::done;
        }
        QStringList lines = report.findings;
        if (report.newFile)
            lines.prepend(QStringLiteral("file: %1 is a new, empty record file; its tables are "
                                         "made when the station opens it")
                              .arg(file));
        print(tool_.out, lines.join(u'\n') + u'\n');
        return LogTool::failed;
    }

    int prune() const {
        const std::optional<std::int64_t> before =
            TimeArgument::parse(invocation_.before, TimeArgument::Edge::Start, tool_.local);
        if (!before)
            return usageError(
                QStringLiteral("\"%1\" is not %2").arg(invocation_.before, TimeArgument::forms()));
        const QString& backup = invocation_.backup;
        if (const QString refusal = outputRefusal(QStringLiteral("--backup"), backup);
            !refusal.isEmpty())
            return usageError(refusal);
        removeLeftovers(backup);
        TerminalProgress copying = progress("backing up", "pages");
        TerminalProgress removing = progress("pruning");
        const PruneResult result =
            Prune::run(store_, *before, backup, &copying, &removing, Prune::defaultBatch,
                       invocation_.unsent ? Prune::Unsent::Remove : Prune::Unsent::Keep);
        const QString shownBackup = QDir::toNativeSeparators(backup);
        if (result.unsentBefore > 0)
            return fail(QStringLiteral("nothing was removed: %1 of the records from before %2 "
                                       "have not been sent to the broker yet (remote logging); "
                                       "prune --unsent removes them all the same, and they are "
                                       "then never published")
                            .arg(result.unsentBefore)
                            .arg(invocation_.before));
        if (!result.backupComplete)
            return interrupted(QStringLiteral("the backup was not finished and has been removed; "
                                              "no record was removed"));
        QString text = QStringLiteral("%1 records backed up to %2\n%3 records from before %4 "
                                      "removed, %5 kept\n")
                           .arg(result.backedUp)
                           .arg(shownBackup)
                           .arg(result.removed)
                           .arg(invocation_.before)
                           .arg(result.kept);
        if (result.unsentRemoved > 0)
            text += QStringLiteral("%1 of the records removed had not been sent to the broker, "
                                   "and never will be\n")
                        .arg(result.unsentRemoved);
        if (result.unsentKept > 0)
            text += QStringLiteral("%1 records from before %2 were kept: they wait to be sent "
                                   "to the broker\n")
                        .arg(result.unsentKept)
                        .arg(invocation_.before);
        print(tool_.out, text);
        if (result.cancelled)
            return interrupted(QStringLiteral("the records from before %1 are only partly "
                                              "removed; the backup %2 is complete; run prune "
                                              "again to finish")
                                   .arg(invocation_.before, shownBackup));
        return LogTool::done;
    }

    int import() const {
        TerminalProgress shown = progress("importing", "rows");
        const Import::Options options{invocation_.renumber, invocation_.skipBad};
        const Import::Result result =
            Import::run(store_, invocation_.csv, options, tool_.local, &shown);
        if (result.cancelled)
            return interrupted(QStringLiteral("nothing was imported"));
        const QString csv = QDir::toNativeSeparators(invocation_.csv);
        for (const Import::BadRow& bad : result.bad)
            print(tool_.err, QStringLiteral("%1:%2: %3\n").arg(csv).arg(bad.line).arg(bad.problem));
        if (result.badRows > std::int64_t(result.bad.size()))
            print(tool_.err, QStringLiteral("%1: %2 more bad rows\n")
                                 .arg(csv)
                                 .arg(result.badRows - std::int64_t(result.bad.size())));
        if (result.badRows > 0 && !invocation_.skipBad)
            return fail(QStringLiteral("nothing was imported: %1 of %2 rows are bad (--skip-bad "
                                       "imports the others)")
                            .arg(result.badRows)
                            .arg(result.rows));
        QString text = QStringLiteral("%1 records imported into %2")
                           .arg(result.imported)
                           .arg(QDir::toNativeSeparators(store_));
        if (invocation_.renumber && result.imported > 0)
            text += QStringLiteral(", numbered %1 to %2")
                        .arg(result.firstSerial)
                        .arg(result.firstSerial + result.imported - 1);
        if (result.badRows > 0)
            text += QStringLiteral("; %1 bad rows skipped").arg(result.badRows);
        print(tool_.out, text + u'\n');
        return LogTool::done;
    }

    const LogTool& tool_;
    const Invocation& invocation_;
    QString store_;
};

} // namespace

int LogTool::run(const Invocation& invocation) const {
    return Runner(*this, invocation).run();
}
