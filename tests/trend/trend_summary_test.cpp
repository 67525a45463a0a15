#include "store/LogStore.h"
#include "store/RecordText.h"
#include "trend/TransitionLog.h"
#include "trend/TrendReader.h"
#include "trend/TrendSummary.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

namespace {

const QDateTime start =
    QDateTime::fromString(QStringLiteral("2026-12-22T08:00:00+01:00"), Qt::ISODate);

// Readings that differ per record and channel, so any mix-up of records shows.
std::array<double, 8> readingsOf(int serial) {
    std::array<double, 8> temps{};
    for (int k = 0; k < 8; ++k)
        temps[size_t(k)] = 20 + 10 * std::sin(serial * 0.01 * (k + 1)) + k;
    return temps;
}

LogRecord recordAt(int serial, const QDateTime& when) {
    LogRecord record;
    record.srNo = QString::number(serial);
    record.timeAndDate = when;
    record.temps = readingsOf(serial);
    return record;
}

// What a column must show, worked out from the records themselves: those logged from its
// first record to its last.
struct Expected {
    std::int64_t time;
    std::array<double, 8> temps;
};

// A companion that fails the append of one serial number, as a full disk would.
class FailingCompanion : public LogCompanion {
public:
    explicit FailingCompanion(std::int64_t failing)
        : failing_(failing) {}
    void recordAppending(sqlite::Connection&, std::int64_t rowid, const LogRecord&) override {
        if (rowid == failing_)
            throw sqlite::Error(QStringLiteral("the disk is full"));
    }
    void recordAppended(bool) override {}

private:
    std::int64_t failing_;
};

} // namespace

class TrendSummaryTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void readsStoredTimes_data();
    void readsStoredTimes();
    void columnsShowTheRecordsTheyHold_data();
    void columnsShowTheRecordsTheyHold();
    void gapsAndAClockSetBackBreakTheLine();
    void reopeningGivesTheSamePictureAsBuildingAfresh();
    void aRecordRolledBackLeavesNoTrace();
    void deleteAllEmptiesTheSummaryAndTheHistory();
    void aLogChangedByAnotherProgramIsSummarizedAfresh();
    void aLargeLogIsSummarizedOffTheUserInterfaceThread();
    void deleteAllWhileBuildingLeavesNothingOfTheBuild();
    void nearestRecordExtentAndRanges();
    void transitionsAreWrittenWithTheNextRecord();
    void stripStatesPerColumn_data();
    void stripStatesPerColumn();

private:
    // Appends records 1..count, one second apart from start, with the steps given
    // (serial -> extra seconds added from that serial on).
    void appendRecords(LogStore& store, int count, const QMap<int, qint64>& steps = {});
    void verifyPicture(TrendReader& reader, double t0, double t1, int width);

    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
    std::vector<Expected> logged_;
};

void TrendSummaryTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    path_ = dir_->filePath(QStringLiteral("brel.mdb"));
    logged_.clear();
}

// The records are what the summary is checked against, not what outlives a power cut:
// their appends do not wait for the disk to sync each one, which would be most of the
// test's time.
void TrendSummaryTest::appendRecords(LogStore& store, int count, const QMap<int, qint64>& steps) {
    store.connection().execute("PRAGMA synchronous = OFF");
    auto records = store.openRecordset();
    qint64 offset = logged_.empty() ? 0 : logged_.back().time - start.toSecsSinceEpoch() + 1;
    const int first = int(logged_.size()) + 1;
    for (int serial = first; serial < first + count; ++serial) {
        offset += steps.value(serial, 0);
        const QDateTime when = start.addSecs(offset);
        records->append(recordAt(serial, when));
        logged_.push_back({when.toSecsSinceEpoch(), readingsOf(serial)});
        ++offset;
    }
}

// Every column holds the records from its first to its last, no record is lost, and the
// columns are no more than the pixels (and one either side).
void TrendSummaryTest::verifyPicture(TrendReader& reader, double t0, double t1, int width) {
    const TrendPicture picture = reader.picture(t0, t1, width);
    // One column per pixel, one either side for the line to leave the picture, and one
    // more where the line starts again.
    const auto breaks = std::count_if(picture.columns.begin(), picture.columns.end(),
                                      [](const TrendColumn& c) { return c.breakBefore; });
    QVERIFY(std::int64_t(picture.columns.size()) <= width + 3 + breaks);
    size_t next = 0;
    const double column = (t1 - t0) / width;
    // The first column may hold records up to a column before the range, so the line
    // leaves the picture at its edge.
    if (!picture.columns.empty())
        QVERIFY(double(picture.columns.front().tStart) >= t0 - 2 * column);
    while (next < logged_.size() && !picture.columns.empty() &&
           logged_[next].time < picture.columns.front().tStart)
        ++next;
    QVERIFY(next == logged_.size() || next == 0 || double(logged_[next - 1].time) < t0);
    for (const TrendColumn& shown : picture.columns) {
        QVERIFY2(next < logged_.size(), "a column past the last record");
        QCOMPARE(shown.tStart, logged_[next].time);
        std::array<double, 8> lo, hi;
        lo.fill(1e300);
        hi.fill(-1e300);
        std::int64_t records = 0;
        for (; next < logged_.size() && logged_[next].time <= shown.tEnd; ++next, ++records) {
            for (size_t k = 0; k < 8; ++k) {
                lo[k] = std::min(lo[k], logged_[next].temps[k]);
                hi[k] = std::max(hi[k], logged_[next].temps[k]);
            }
        }
        QCOMPARE(shown.records, records);
        for (size_t k = 0; k < 8; ++k) {
            QCOMPARE(shown.lo[k], float(lo[k]));
            QCOMPARE(shown.hi[k], float(hi[k]));
        }
    }
    if (!logged_.empty() && double(logged_.back().time) <= t1)
        QCOMPARE(next, logged_.size());
}

void TrendSummaryTest::readsStoredTimes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("east of UTC") << "2026-12-22 10:33:01+01:00" << true;
    QTest::newRow("west of UTC") << "2026-07-01 23:59:59-05:30" << true;
    QTest::newRow("leap day") << "2028-02-29 00:00:00+00:00" << true;
    QTest::newRow("before 1970") << "1969-12-31 23:59:59+00:00" << true;
    QTest::newRow("no offset") << "2026-12-22 10:33:01" << false;
    QTest::newRow("a number") << "45000.5" << false;
    QTest::newRow("letters") << "2026-1x-22 10:33:01+01:00" << false;
    QTest::newRow("month 13") << "2026-13-22 10:33:01+01:00" << false;
}

void TrendSummaryTest::readsStoredTimes() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const QByteArray utf8 = text.toUtf8();
    const auto seconds = trend::storedSeconds({utf8.constData(), size_t(utf8.size())});
    QCOMPARE(seconds.has_value(), valid);
    if (valid)
        QCOMPARE(*seconds, parseStoredDateTime(text).toSecsSinceEpoch());
}

void TrendSummaryTest::columnsShowTheRecordsTheyHold_data() {
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("from"); // seconds after the first record
    QTest::addColumn<double>("to");
    QTest::newRow("more pixels than records") << 300 << 900 << 0.0 << 300.0;
    QTest::newRow("a record per pixel") << 900 << 900 << 0.0 << 900.0;
    QTest::newRow("many records per pixel") << 20000 << 700 << 0.0 << 20000.0;
    QTest::newRow("one pixel") << 5000 << 1 << 0.0 << 5000.0;
    QTest::newRow("a part in the middle") << 20000 << 333 << 4321.5 << 15000.0;
    QTest::newRow("past the end") << 3000 << 500 << 2500.0 << 9000.0;
}

void TrendSummaryTest::columnsShowTheRecordsTheyHold() {
    QFETCH(int, records);
    QFETCH(int, width);
    QFETCH(double, from);
    QFETCH(double, to);
    auto store = LogStore::open(path_);
    TrendSummary summary(*store);
    QVERIFY(summary.ready());
    appendRecords(*store, records);
    TrendReader reader(path_, &summary);
    const double t0 = double(start.toSecsSinceEpoch());
    verifyPicture(reader, t0 + from, t0 + to, width);
    // Twice: the second picture comes from the buckets kept.
    verifyPicture(reader, t0 + from, t0 + to, width);
}

void TrendSummaryTest::gapsAndAClockSetBackBreakTheLine() {
    auto store = LogStore::open(path_);
    TrendSummary summary(*store);
    // Record 400 comes two hours after 399; record 700 an hour before 699.
    appendRecords(*store, 1000, {{400, 7200}, {700, -3600}});
    TrendReader reader(path_, &summary);
    const double t0 = double(start.toSecsSinceEpoch());
    const TrendPicture picture = reader.picture(t0 - 100, t0 + 9000, 2000);
    QStringList breaks;
    for (const TrendColumn& column : picture.columns) {
        if (column.breakBefore)
            breaks << QString::number(column.tStart - start.toSecsSinceEpoch());
    }
    // The gap starts the line again at record 400, the clock set back at record 700.
    QCOMPARE(breaks,
             QStringList({QString::number(399 + 7200), QString::number(699 + 7200 - 3600)}));
    // Gaps and steps narrower than a pixel column show as none.
    const TrendPicture wide = reader.picture(t0 - 100, t0 + 1e7, 10);
    QCOMPARE(std::count_if(wide.columns.begin(), wide.columns.end(),
                           [](const TrendColumn& c) { return c.breakBefore; }),
             0);
}

void TrendSummaryTest::reopeningGivesTheSamePictureAsBuildingAfresh() {
    const double t0 = double(start.toSecsSinceEpoch());
    auto pictureOf = [&](TrendReader& reader, int width) {
        QList<QList<double>> shown;
        for (const TrendColumn& column : reader.picture(t0, t0 + 7000, width).columns)
            shown << QList<double>{double(column.tStart), double(column.tEnd),
                                   double(column.records), column.lo[3], column.hi[5]};
        return shown;
    };
    QList<QList<double>> kept, reopened, built;
    {
        auto store = LogStore::open(path_);
        TrendSummary summary(*store);
        appendRecords(*store, 5000, {{2000, 300}});
        TrendReader reader(path_, &summary);
        kept = pictureOf(reader, 640);
    }
    {
        auto store = LogStore::open(path_);
        TrendSummary summary(*store);
        QVERIFY(summary.ready());
        TrendReader reader(path_, &summary);
        reopened = pictureOf(reader, 640);
        appendRecords(*store, 37);
    }
    TrendBuilder::buildNow(path_);
    {
        auto store = LogStore::open(path_);
        TrendSummary summary(*store);
        TrendReader reader(path_, &summary);
        built = pictureOf(reader, 640);
        verifyPicture(reader, t0, t0 + 7000, 640);
    }
    QCOMPARE(reopened, kept);
    QVERIFY(!built.isEmpty());
    QCOMPARE(built.mid(0, kept.size() - 1), kept.mid(0, kept.size() - 1));
}

void TrendSummaryTest::aRecordRolledBackLeavesNoTrace() {
    auto store = LogStore::open(path_);
    TrendSummary summary(*store);
    appendRecords(*store, 47);
    FailingCompanion failing(48);
    store->addCompanion(&failing);
    auto records = store->openRecordset();
    QVERIFY_THROWS_EXCEPTION(StoreFailure, records->append(recordAt(48, start.addSecs(47))));
    store->removeCompanion(&failing);
    appendRecords(*store, 100);
    TrendReader reader(path_, &summary);
    const double t0 = double(start.toSecsSinceEpoch());
    verifyPicture(reader, t0, t0 + 200, 50);
    verifyPicture(reader, t0, t0 + 200, 500);
}

void TrendSummaryTest::deleteAllEmptiesTheSummaryAndTheHistory() {
    StationModel model;
    auto store = LogStore::open(path_);
    TrendSummary summary(*store);
    TransitionLog transitions(*store, model);
    model.setHeater(0, Heater::On);
    appendRecords(*store, 3000);
    auto rows = [&](const char* table) {
        sqlite::Statement count =
            store->connection().prepare(QByteArray("SELECT count(*) FROM ").append(table));
        count.step();
        return count.integer(0);
    };
    QVERIFY(rows("trend_summary") > 0);
    QVERIFY(rows("transitions") > 0);
    const int generation = summary.generation();
    store->deleteAll();
    // As the station does once delete all has opened the store again.
    summary.attach(*store);
    transitions.attach(*store);
    QCOMPARE(rows("trend_summary"), 0);
    QCOMPARE(rows("trend_state"), 0);
    QCOMPARE(rows("transitions"), 0);
    QVERIFY(summary.generation() != generation);
    QCOMPARE(summary.feed().lastRowid(), 0);

    logged_.clear();
    appendRecords(*store, 40);
    TrendReader reader(path_, &summary);
    const double t0 = double(start.toSecsSinceEpoch());
    verifyPicture(reader, t0, t0 + 50, 20);
    // What every channel shows is written again with the first record after the delete.
    QCOMPARE(rows("transitions"), 1);
}

void TrendSummaryTest::aLogChangedByAnotherProgramIsSummarizedAfresh() {
    {
        auto store = LogStore::open(path_);
        TrendSummary summary(*store);
        appendRecords(*store, 500);
    }
    {
        // Another program empties the log and writes records of its own, without the
        // station's companions.
        auto store = LogStore::open(path_);
        store->deleteAll();
        logged_.clear();
        appendRecords(*store, 700, {{1, 86400}});
    }
    auto store = LogStore::open(path_);
    TrendSummary summary(*store);
    QVERIFY(summary.ready());
    TrendReader reader(path_, &summary);
    const double t0 = double(start.toSecsSinceEpoch());
    verifyPicture(reader, t0, t0 + 90000, 300);
}

void TrendSummaryTest::aLargeLogIsSummarizedOffTheUserInterfaceThread() {
    {
        auto store = LogStore::open(path_);
        appendRecords(*store, 6000);
    }
    auto store = LogStore::open(path_);
    TrendSummary summary(*store);
    QVERIFY(!summary.ready());
    // Nothing runs until the graph asks.
    QVERIFY(summary.needsBuild());
    QTest::qWait(100);
    QVERIFY(summary.needsBuild());
    summary.build();
    QVERIFY(!summary.needsBuild());
    bool ended = false;
    summary.setBuildEnded([&] { ended = true; });
    // Logging goes on meanwhile; these records are left to the build and summarized after.
    appendRecords(*store, 25);
    QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);
    QVERIFY(summary.ready());
    QVERIFY(summary.problem().isEmpty());
    appendRecords(*store, 10);
    TrendReader reader(path_, &summary);
    const double t0 = double(start.toSecsSinceEpoch());
    verifyPicture(reader, t0, t0 + 7000, 400);
    verifyPicture(reader, t0 + 5990, t0 + 6100, 1000);
}

void TrendSummaryTest::deleteAllWhileBuildingLeavesNothingOfTheBuild() {
    {
        // A large log from before the summary was kept, written in one go.
        sqlite::Connection db(path_, sqlite::Connection::Mode::ReadWriteCreate);
        db.execute("CREATE TABLE log (\"Sr No\" TEXT, TimeAndDate DATETIME, Temp1 REAL, Temp2 "
                   "REAL, Temp3 REAL, Temp4 REAL, Temp5 REAL, Temp6 REAL, Temp7 REAL, Temp8 REAL)");
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
            "INSERT INTO log SELECT i, '2026-01-01 00:00:00+00:00', i % 50, 2, 3, 4, 5, 6, "
            "7, 8 FROM n");
    }
    auto store = LogStore::open(path_);
    TrendSummary summary(*store);
    summary.build();
    QVERIFY(!summary.ready());
    store->deleteAll();
    summary.attach(*store);
    QVERIFY(summary.ready());
    auto rows = [&](const char* table) {
        sqlite::Statement count =
            store->connection().prepare(QByteArray("SELECT count(*) FROM ").append(table));
        count.step();
        return count.integer(0);
    };
    // Whatever the build had written went with the records, and it writes no more.
    QTest::qWait(200);
    QCOMPARE(rows("trend_summary"), 0);
    QCOMPARE(rows("trend_state"), 0);
    appendRecords(*store, 100);
    TrendReader reader(path_, &summary);
    const double t0 = double(start.toSecsSinceEpoch());
    verifyPicture(reader, t0, t0 + 200, 30);
    QVERIFY(rows("trend_summary") > 0);
}

void TrendSummaryTest::nearestRecordExtentAndRanges() {
    auto store = LogStore::open(path_);
    TrendSummary summary(*store);
    appendRecords(*store, 2000, {{1000, 3600}});
    TrendReader reader(path_, &summary);
    const std::int64_t t0 = start.toSecsSinceEpoch();

    const auto extent = reader.extent();
    QVERIFY(extent);
    QCOMPARE(extent->first, t0);
    QCOMPARE(extent->second, t0 + 1999 + 3600);

    const auto found = reader.nearest(double(t0 + 500) + 0.4, 30);
    QVERIFY(found);
    QCOMPARE(found->rowid, 501);
    QCOMPARE(found->temps, readingsOf(501));
    // In the gap, the nearest record is the one at its edge, if close enough.
    QCOMPARE(reader.nearest(double(t0 + 999 + 100), 200)->rowid, 999);
    QVERIFY(!reader.nearest(double(t0 + 999 + 1800), 200));

    // Rowid ranges hold every record of the range.
    const auto ranges = reader.rowRanges(double(t0 + 990), double(t0 + 999 + 3600 + 20));
    QVERIFY(!ranges.empty());
    QVERIFY(ranges.front().first <= 991 && ranges.back().second >= 1021);
    QVERIFY(ranges.front().first > 900 && ranges.back().second < 1100);
}

void TrendSummaryTest::transitionsAreWrittenWithTheNextRecord() {
    StationModel model;
    auto store = LogStore::open(path_);
    TransitionLog transitions(*store, model);
    auto records = store->openRecordset();
    auto rows = [&] {
        QStringList shown;
        sqlite::Statement all = store->connection().prepare(
            "SELECT record, channel, kind, state FROM transitions ORDER BY rowid");
        while (all.step())
            shown << QStringLiteral("%1:%2:%3:%4")
                         .arg(all.integer(0))
                         .arg(all.integer(1))
                         .arg(all.text(2))
                         .arg(all.integer(3));
        return shown;
    };
    model.setHeater(2, Heater::Off); // the start-up picture: no change
    model.setLamp(2, Lamp::OutOfBand);
    model.setHeater(2, Heater::On);
    QVERIFY(rows().isEmpty());
    records->append(recordAt(1, start));
    // The changes, then what every channel shows at the first record.
    QCOMPARE(rows(), QStringList({"1:2:lamp:1", "1:2:heater:1", "1:2:lamp:1", "1:2:heater:1"}));

    model.setLamp(2, Lamp::InBand);
    FailingCompanion failing(2);
    store->addCompanion(&failing);
    QVERIFY_THROWS_EXCEPTION(StoreFailure, records->append(recordAt(2, start.addSecs(1))));
    store->removeCompanion(&failing);
    QCOMPARE(rows().size(), 4);
    model.setHeater(2, Heater::Off);
    records->append(recordAt(2, start.addSecs(1)));
    // The change of the failed record waited for the next one.
    QCOMPARE(rows().mid(4), QStringList({"2:2:lamp:0", "2:2:heater:0"}));
    records->append(recordAt(3, start.addSecs(2)));
    QCOMPARE(rows().size(), 6);
}

void TrendSummaryTest::stripStatesPerColumn_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected"); // . unknown, - off, # on, / both
    QTest::addColumn<int>("folded");       // of the changes, how many the history by time holds
    // The heater (ms after start): on at 1000, off at 3000, on at 3500, off at 4000, on at
    // 7100, off at 7600.
    const struct {
        int width;
        const char* expected;
        const char* name;
    } strips[] = {{10, ".##//--/--", "a column per second"},
                  {5, "#///-", "two seconds a column"},
                  {1, "/", "more changes than a column reads at once"}};
    for (const auto& strip : strips)
        for (const int folded : {0, 3, 6})
            QTest::addRow("%s, %d of 6 by time", strip.name, folded)
                << strip.width << QString::fromLatin1(strip.expected) << folded;
}

void TrendSummaryTest::stripStatesPerColumn() {
    QFETCH(int, width);
    QFETCH(QString, expected);
    QFETCH(int, folded);
    sqlite::Connection db(path_, sqlite::Connection::Mode::ReadWriteCreate);
    TransitionLog::createTable(db);
    const qint64 t0 = start.toMSecsSinceEpoch();
    int written = 0;
    for (const auto& [at, on] : std::vector<std::pair<qint64, int>>{
             {1000, 1}, {3000, 0}, {3500, 1}, {4000, 0}, {7100, 1}, {7600, 0}}) {
        sqlite::Statement insert =
            db.prepare("INSERT INTO transitions (record, at_ms, channel, kind, state) "
                       "VALUES (1, ?1, 4, 'heater', ?2)");
        insert.bind(1, std::int64_t(t0 + at));
        insert.bind(2, std::int64_t(on));
        insert.run();
        if (++written == folded)
            TransitionLog::fold(db);
    }
    TransitionReader reader(db);
    const auto states = reader.states(4, Transition::Kind::Heater, double(t0) / 1000,
                                      double(t0) / 1000 + 10, width);
    QString shown;
    for (const StripState state : states)
        shown += QStringLiteral(".-#/").at(int(state));
    QCOMPARE(shown, expected);
    // No other channel or kind is mixed in.
    const auto other =
        reader.states(4, Transition::Kind::Lamp, double(t0) / 1000, double(t0) / 1000 + 10, width);
    QVERIFY(std::all_of(other.begin(), other.end(),
                        [](StripState s) { return s == StripState::Unknown; }));
}

QTEST_GUILESS_MAIN(TrendSummaryTest)
#include "trend_summary_test.moc"
