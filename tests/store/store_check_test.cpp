/*
 * Overwrites chosen pages of a real record file and checks which records StoreCheck then names as
 * unreadable. Before each test init builds a fresh file; a test lists a table's pages with
 * pagesOf, ruins some with damagePage, and works out the expected gap from the row counts of the
 * leaves with around. The list must be taken before the damage, since reading it walks the same
 * pages. The result is compared either straight from unreadableRecords or through the messages of
 * a whole background check.
 */
#include "EarlierRecords.h"
#include "store/LogStore.h"
#include "store/Sqlite.h"
#include "store/StoreCheck.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

Q_DECLARE_METATYPE(StoreCheck::Unreadable)

namespace {

constexpr int records = 3000;

// SQLite numbers pages from 1. On a leaf of an ordinary table each cell is one row, which lets the
// tests count records by page.
struct Page {
    int number;
    int cells;
};

// The pages of a table in the order of its rows, leaves only or all of them.
QList<Page> pagesOf(const QString& path, const char* table, bool leavesOnly) {
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly);
    // dbstat has a row for each page, and its path spells the way down from the root. Sorting by
    // it puts leaves in row order and the root, whose path is the shortest, first among the
    // internal pages. With leavesOnly false just the internal pages are returned.
    sqlite::Statement pages = db.prepare(
        QByteArray(QByteArray("SELECT pageno, ncell FROM dbstat WHERE name = '") + table + "'" +
                   (leavesOnly ? " AND pagetype = 'leaf'" : " AND pagetype = 'internal'") +
                   " ORDER BY path")
            .constData());
    QList<Page> found;
    while (pages.step())
        found << Page{int(pages.integer(0)), int(pages.integer(1))};
    return found;
}

void damagePage(const QString& path, int number) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Page 1 starts at byte 0, so page 5 starts at 16384. The 4096 must match the page size of the
    // file, or the write would straddle other pages.
    QVERIFY(file.seek(qint64(number - 1) * 4096));
    // 0xff is not a page type SQLite knows, so it reports corruption when it reads the page.
    QCOMPARE(file.write(QByteArray(4096, '\xff')), qint64(4096));
}

// The Sr No of the records just before and just after the given leaf.
StoreCheck::Unreadable around(const QList<Page>& leaves, int leaf) {
    // Relies on Sr No counting from 1 in row order. If each leaf held 40 records, leaf 2 would
    // give after 80 and before 121. The first leaf has no record before it and the last none after
    // it, so that side stays empty.
    int before = 0;
    for (int n = 0; n < leaf; ++n)
        before += leaves[n].cells;
    StoreCheck::Unreadable stretch;
    if (leaf > 0)
        stretch.after = QString::number(before);
    if (leaf < leaves.size() - 1)
        stretch.before = QString::number(before + leaves[leaf].cells + 1);
    return stretch;
}

// Turns the stretches into one comparable line that reads well in a failure, such as "80-121
// start-end"; their order counts.
QString describe(const std::vector<StoreCheck::Unreadable>& stretches) {
    QStringList parts;
    for (const auto& stretch : stretches)
        parts << stretch.after.value_or("start") + u'-' + stretch.before.value_or("end");
    return parts.join(u' ');
}

// The background check run on the file to its end: what it reported as damage, or
// nothing if it did not finish in time.
std::optional<QStringList> checkedToTheEnd(const QString& path) {
    StoreCheck check;
    // Both spies are connected before the start, so no signal can slip by. The wait runs the event
    // loop, and the reports are read only after finished has come.
    QSignalSpy damaged(&check, &StoreCheck::damaged);
    QSignalSpy finished(&check, &StoreCheck::finished);
    check.start(path);
    if (!finished.wait(30000))
        return std::nullopt;
    QStringList reports;
    for (const QList<QVariant>& report : damaged)
        reports << report.at(0).toString();
    return reports;
}

} // namespace

class StoreCheckTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void findsTheRecordsThatCannotBeRead_data();
    void findsTheRecordsThatCannotBeRead();
    void reportsDamageWithTheRecordsAffected();
    void anUndamagedFileIsNotReported();
    void damageOutsideTheRecordsSaysTheyCanStillBeRead();

private:
    QString path;
    std::unique_ptr<QTemporaryDir> dir;
};

void StoreCheckTest::init() {
    // Qt Test calls init before every row as well. Assigning a new directory deletes the old one,
    // so no damage carries over.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("brel.mdb"));
    // The store goes out of scope when init returns, before a test writes to the file behind
    // SQLite's back.
    auto store = LogStore::open(path);
    sqlite::Connection& db = store->connection();
    fillLog(db, records);
    // Gives the file a page that belongs to no record, for the last test.
    db.execute("CREATE TABLE notes (line TEXT)");
    db.execute("INSERT INTO notes VALUES ('calibrated')");
}

void StoreCheckTest::findsTheRecordsThatCannotBeRead_data() {
    QTest::addColumn<QList<int>>("damaged"); // leaves, by their place among the leaves
    QTest::addColumn<bool>("root");          // the page the table starts from as well
    QTest::newRow("a leaf in the middle") << QList<int>{35} << false;
    QTest::newRow("the first leaf") << QList<int>{0} << false;
    // Counted from the end, as the number of leaves is known only once the file is built.
    QTest::newRow("the last leaf") << QList<int>{-1} << false;
    QTest::newRow("two leaves apart") << QList<int>{10, 50} << false;
    QTest::newRow("two leaves side by side") << QList<int>{20, 21} << false;
    QTest::newRow("the root") << QList<int>{} << true;
}

void StoreCheckTest::findsTheRecordsThatCannotBeRead() {
    QFETCH(QList<int>, damaged);
    QFETCH(bool, root);
    const QList<Page> leaves = pagesOf(path, "log", true);
    // Makes sure the highest place used, 50, exists and has readable leaves after it.
    QVERIFY(leaves.size() > 60);
    std::vector<StoreCheck::Unreadable> expected;
    for (int leaf : damaged) {
        const int place = leaf < 0 ? int(leaves.size()) + leaf : leaf;
        damagePage(path, leaves[place].number);
        expected.push_back(around(leaves, place));
    }
    // No readable record lies between neighbouring leaves, so one stretch is expected. At 40
    // records a leaf that is 800-881, not 800-841 and 840-881.
    if (damaged == QList<int>{20, 21})
        expected = {{around(leaves, 20).after, around(leaves, 21).before}};
    if (root) {
        const QList<Page> interior = pagesOf(path, "log", false);
        QVERIFY(!interior.isEmpty());
        damagePage(path, interior.first().number);
        // Without the root no leaf can be reached, so the single stretch is open at both ends.
        expected = {StoreCheck::Unreadable{}};
    }
    // Opened after the damage, so no page comes from a cache filled earlier.
    sqlite::Connection db(path, sqlite::Connection::Mode::ReadOnly);
    QCOMPARE(describe(StoreCheck::unreadableRecords(db)), describe(expected));
}

void StoreCheckTest::reportsDamageWithTheRecordsAffected() {
    const QList<Page> leaves = pagesOf(path, "log", true);
    damagePage(path, leaves[30].number);
    // A leaf in the middle has records on both sides, so after and before are both set, as the
    // dereferences below need.
    const StoreCheck::Unreadable stretch = around(leaves, 30);

    const std::optional<QStringList> reports = checkedToTheEnd(path);
    QVERIFY(reports);
    QCOMPARE(reports->size(), 1);
    const QString message = reports->first();
    QVERIFY2(message.startsWith(
                 QStringLiteral("The record file %1 is damaged: the records after "
                                "Sr No %2 and before Sr No %3 cannot be read")
                     .arg(QDir::toNativeSeparators(path), *stretch.after, *stretch.before)),
             qPrintable(message));
    // Only the lead-in is checked, because the words that follow are SQLite's own.
    QVERIFY2(message.contains(QStringLiteral("SQLite reports: ")), qPrintable(message));
}

void StoreCheckTest::anUndamagedFileIsNotReported() {
    const std::optional<QStringList> reports = checkedToTheEnd(path);
    // Tells a check that ran out of time from one that finished with nothing to report.
    QVERIFY(reports);
    QCOMPARE(reports->size(), 0);
}

void StoreCheckTest::damageOutsideTheRecordsSaysTheyCanStillBeRead() {
    const QList<Page> notes = pagesOf(path, "notes", true);
    // With one short row the table's root is also its only leaf, so ruining that page leaves the
    // log table whole.
    QCOMPARE(notes.size(), 1);
    damagePage(path, notes.first().number);

    const std::optional<QStringList> reports = checkedToTheEnd(path);
    QVERIFY(reports);
    QCOMPARE(reports->size(), 1);
    const QString message = reports->first();
    QVERIFY2(message.contains(QStringLiteral("every record in it can still be read")),
             qPrintable(message));
}

// The application object made here provides the event loop support that waiting for the background
// check needs.
QTEST_GUILESS_MAIN(StoreCheckTest)
#include "store_check_test.moc"
