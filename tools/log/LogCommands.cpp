#include "tools/log/LogCommands.h"

#include "recordfile/Check.h"
#include "recordfile/Export.h"
#include "recordfile/Import.h"
#include "recordfile/Prune.h"
#include "recordfile/Stats.h"
#include "records/LogStore.h"
#include "tools/log/TerminalProgress.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <optional>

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
    if (one.isEmpty())
        return false;
    const QString first = QFileInfo(one).canonicalFilePath();
    return !first.isEmpty() && first == QFileInfo(other).canonicalFilePath();
}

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
    int fail(const QString& message) const {
        print(tool_.err, QStringLiteral("calvenor-log: %1\n").arg(message));
        return LogTool::failed;
    }

    int usageError(const QString& message) const {
        print(tool_.err, QStringLiteral("calvenor-log: %1\nTry 'calvenor-log %2 --help'.\n")
                             .arg(message, commandName()));
        return LogTool::usage;
    }

    QString commandName() const {
        switch (invocation_.command) {
        case Command::Export:
            return QStringLiteral("export");
        case Command::Stats:
            return QStringLiteral("stats");
        case Command::Check:
            return QStringLiteral("check");
        case Command::Prune:
            return QStringLiteral("prune");
        case Command::Import:
            return QStringLiteral("import");
        }
        return {};
    }

    TerminalProgress progress(const char* what, const char* unit = "records") const {
        static const std::atomic<bool> never{false};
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

    int exportRecords() const {
        const std::optional<TimeRange> span = range();
        if (!span)
            return LogTool::usage;
        if (span->from && span->to && *span->from >= *span->to)
            return usageError(QStringLiteral("--from must come before --to"));
        if (sameFile(invocation_.output, store_))
            return usageError(QStringLiteral("-o names the record file itself"));
        RecordReader reader(store_);
        TerminalProgress shown = progress("exporting");
        ExportResult result;
        if (invocation_.format == Invocation::Format::Csv) {
            OutputFile output = invocation_.output.isEmpty()
                                    ? OutputFile::standardOutput()
                                    : OutputFile::create(invocation_.output);
            result = exportCsv(reader, *span, output, &shown);
        } else {
            result = exportWorkbook(reader, *span, invocation_.output, exportAllCommand(), &shown);
        }
        if (result.cancelled)
            return fail(QStringLiteral("interrupted: nothing was written"));
        if (!invocation_.output.isEmpty())
            print(tool_.err, QStringLiteral("%1 records written to %2\n")
                                 .arg(result.written)
                                 .arg(QDir::toNativeSeparators(invocation_.output)));
        if (result.leftOut > 0)
            print(tool_.err,
                  QStringLiteral("The %1 oldest records are left out to fit the sheet: %2 "
                                 "writes them all.\n")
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
            return fail(QStringLiteral("interrupted"));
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
            return fail(QStringLiteral("interrupted"));
        if (report.findings.isEmpty()) {
            print(tool_.out, QStringLiteral("ok: %1 records\n").arg(report.records));
            return LogTool::done;
        }
        print(tool_.out, report.findings.join(u'\n') + u'\n');
        return LogTool::failed;
    }

    int prune() const {
        const std::optional<std::int64_t> before =
            TimeArgument::parse(invocation_.before, TimeArgument::Edge::Start, tool_.local);
        if (!before)
            return usageError(
                QStringLiteral("\"%1\" is not %2").arg(invocation_.before, TimeArgument::forms()));
        TerminalProgress copying = progress("backing up", "pages");
        TerminalProgress removing = progress("pruning");
        const PruneResult result =
            Prune::run(store_, *before, invocation_.backup, &copying, &removing);
        QString text = QStringLiteral("%1 records backed up to %2\n%3 records from before %4 "
                                      "removed, %5 kept\n")
                           .arg(result.backedUp)
                           .arg(QDir::toNativeSeparators(invocation_.backup))
                           .arg(result.removed)
                           .arg(invocation_.before)
                           .arg(result.kept);
        print(tool_.out, text);
        if (result.cancelled)
            return fail(QStringLiteral("interrupted: the records from before %1 are only partly "
                                       "removed; run prune again to finish")
                            .arg(invocation_.before));
        return LogTool::done;
    }

    int import() const {
        TerminalProgress shown = progress("importing", "rows");
        const Import::Options options{invocation_.renumber, invocation_.skipBad};
        const Import::Result result =
            Import::run(store_, invocation_.csv, options, tool_.local, &shown);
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
