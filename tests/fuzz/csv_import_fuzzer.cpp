// A CSV text through calvenor-log's import (Import: the reader, the row rules of
// RecordRules, the one transaction) into a record file of its own, then through check.
// Invariants: the import is all or nothing (every good row with its values exactly, or no
// record at all with a line of the file named for each bad row, or with skipping asked,
// exactly the good rows); a file that cannot be read as records leaves none; and check
// finds nothing wrong with any record that import let in, so that the two agree on what a
// record may hold.
//
// The first byte of the input chooses the options (bit 0: --renumber, bit 1:
// --skip-bad); the rest is the CSV text, written to a file as it is.

#include "FuzzApplication.h"
#include "recordfile/Check.h"
#include "recordfile/Failures.h"
#include "recordfile/Import.h"
#include "recordfile/LocalTime.h"
#include "store/Sqlite.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

void require(bool holds, const char* invariant, const QString& context = {}) {
    if (holds)
        return;
    std::fprintf(stderr, "csv import invariant broken: %s\n", invariant);
    if (!context.isEmpty())
        std::fprintf(stderr, "  %s\n", context.left(2000).toUtf8().constData());
    std::abort();
}

// The records in the file as any SQLite reader counts them, which is all a check of what
// an import left needs (the record store's own opening is most of a run): -1 when the file
// holds no log.
std::int64_t storedCount(const QString& store) {
    if (!QFile::exists(store))
        return 0;
    try {
        sqlite::Connection db(store, sqlite::Connection::Mode::ReadWrite);
        sqlite::Statement count = db.prepare("SELECT count(*) FROM log");
        return count.step() ? count.integer(0) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

// The rows of a plain CSV of export's own header, as a reader that knows nothing of the
// import would read them: each line a row, fields split at every comma, none quoted.
// Nothing when the text is not that plain.
std::optional<std::vector<std::vector<std::string>>> plainRows(const QByteArray& text) {
    static const QByteArray header("Sr No,TimeAndDate,Temp1,Temp2,Temp3,Temp4,Temp5,Temp6,Temp7,"
                                   "Temp8");
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty() || text.contains('"') || text.contains('\r') || text.contains('\0'))
        return std::nullopt;
    if (lines.first() != header)
        return std::nullopt;
    std::vector<std::vector<std::string>> rows;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        std::vector<std::string> fields;
        for (const QByteArray& field : lines[i].split(','))
            fields.push_back(field.toStdString());
        if (fields.size() != 10)
            return std::nullopt;
        rows.push_back(std::move(fields));
    }
    return rows;
}

// A temperature as a plain reader takes it: the whole field a decimal number.
std::optional<double> plainNumber(const std::string& field) {
    if (field.empty() || field.find_first_not_of("0123456789.-+eE") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    if (end != field.c_str() + field.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Every stored record's eight readings, in the order they were stored.
std::vector<std::array<double, 8>> storedReadings(const QString& store) {
    std::vector<std::array<double, 8>> readings;
    sqlite::Connection db(store, sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement rows =
        db.prepare("SELECT Temp1, Temp2, Temp3, Temp4, Temp5, Temp6, Temp7, Temp8 FROM log "
                   "ORDER BY rowid");
    while (rows.step()) {
        std::array<double, 8> values{};
        for (int i = 0; i < 8; ++i)
            values[size_t(i)] = rows.real(i);
        readings.push_back(values);
    }
    return readings;
}

std::unique_ptr<QTemporaryDir> folder;

void runImport(const std::uint8_t* data, size_t size) {
    if (size == 0)
        return;
    Import::Options options;
    options.renumber = (data[0] & 1) != 0;
    options.skipBad = (data[0] & 2) != 0;
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const QString csv = folder->filePath(QStringLiteral("input.csv"));
    const QString store = folder->filePath(QStringLiteral("brel.mdb"));
    for (const QString& leftover :
         {store, store + QStringLiteral("-wal"), store + QStringLiteral("-shm"), csv})
        QFile::remove(leftover);
    {
        QFile file(csv);
        require(file.open(QIODevice::WriteOnly) && file.write(text) == text.size(),
                "the input is written to its file");
    }

    const LocalTime local{QTimeZone::utc()};
    Import::Result result;
    try {
        result = Import::run(store, csv, options, local);
    } catch (const InputFailure& failure) {
        const QString message = QString::fromUtf8(failure.what());
        require(!message.isEmpty(), "a file that cannot be imported is said why");
        require(storedCount(store) <= 0, "a file that cannot be imported leaves no record",
                message);
        return;
    }

    // Lines end with LF, CR LF or a CR alone.
    std::int64_t lines = 1;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++lines;
    for (const Import::BadRow& bad : result.bad)
        require(bad.line >= 1 && bad.line <= lines && !bad.problem.isEmpty(),
                "a bad row is named by a line of the file and what is wrong with it", bad.problem);
    require(qsizetype(result.bad.size()) ==
                std::min<std::int64_t>(result.badRows, Import::shownBad),
            "the bad rows shown are the first of them");
    const std::int64_t stored = storedCount(store);
    if (result.badRows > 0 && !options.skipBad) {
        require(result.imported == 0 && stored <= 0, "a bad row leaves no record imported");
        return;
    }
    require(result.imported == result.rows - result.badRows, "every good row is imported");
    require(stored == result.imported, "the file holds the records imported");
    if (result.imported == 0)
        return;

    // What import let in, check finds right; only the order of serial numbers and times,
    // which import keeps as the file had them, may be reported.
    const CheckReport report = CheckReport::run(store);
    for (const QString& finding : report.findings) {
        const bool order = finding.contains(QLatin1String(" after ")) ||
                           finding.contains(QLatin1String("is earlier than"));
        require(order, "check agrees with import on what a record holds", finding);
    }

    // Where the file is plain, each record holds the readings of its row exactly.
    if (result.badRows > 0)
        return;
    if (const auto rows = plainRows(text)) {
        const std::vector<std::array<double, 8>> readings = storedReadings(store);
        require(readings.size() == rows->size(), "a record for each plain row");
        for (size_t r = 0; r < rows->size(); ++r)
            for (size_t t = 0; t < 8; ++t)
                if (const auto expected = plainNumber((*rows)[r][2 + t]))
                    require(readings[r][t] == *expected, "a reading is stored as the row had it",
                            QString::fromStdString((*rows)[r][2 + t]));
    }
}

} // namespace

// No application object, and so no event loop: without one the record store does not
// watch its folder but looks at its file before each write, as it would in a folder the
// kernel cannot watch. A watch is the kernel's queue of notifications, and closing it
// waits for the kernel to let go of its marks, which took half of each input's time; what
// the import makes of a CSV text does not depend on it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareFuzzEnvironment();
    folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid())
        qFatal("csv_import_fuzzer: no temporary folder: %s", qPrintable(folder->errorString()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    runImport(data, size);
    return 0;
}
