#include "model/FailurePolicy.h"

#include <QTest>

// The rules of the failure reports, as sequences of events and what each one shows.
class FailurePolicyTest : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
};

namespace {

using Source = Reports::Source;

// One event: which source, what happened to it, and whether it is shown.
struct Event {
    Source source;
    char what; // 'r' report, 's' streak, 'k' recovered
    bool shown;
};

} // namespace

Q_DECLARE_METATYPE(QList<Event>)

void FailurePolicyTest::rules_data() {
    QTest::addColumn<QList<Event>>("events");
    const Source port = Source::Port;
    const Source store = Source::Store;

    QTest::newRow("a report is shown every time")
        << QList<Event>{{port, 'r', true}, {port, 'r', true}, {port, 'r', true}};
    QTest::newRow("a streak is shown at its first failure only")
        << QList<Event>{{store, 's', true}, {store, 's', false}, {store, 's', false}};
    QTest::newRow("a streak is shown again once its source has recovered") << QList<Event>{
        {store, 's', true}, {store, 's', false}, {store, 'k', true}, {store, 's', true}};
    QTest::newRow("recovery is told only when a failure was shown") << QList<Event>{
        {store, 'k', false}, {store, 's', true}, {store, 'k', true}, {store, 'k', false}};
    QTest::newRow("two sources are counted apart")
        << QList<Event>{{store, 's', true}, {port, 's', true},   {store, 's', false},
                        {port, 'k', true},  {store, 's', false}, {port, 's', true}};
    QTest::newRow("a report inside a streak is shown and the streak goes on") << QList<Event>{
        {store, 's', true}, {store, 'r', true}, {store, 's', false}, {store, 'k', true}};
}

void FailurePolicyTest::rules() {
    QFETCH(QList<Event>, events);
    FailurePolicy policy;
    int step = 0;
    for (const Event& event : events) {
        ++step;
        const bool shown = event.what == 'r'   ? policy.report(event.source)
                           : event.what == 's' ? policy.reportStreak(event.source)
                                               : policy.recovered(event.source);
        QVERIFY2(shown == event.shown, qPrintable(QStringLiteral("event %1").arg(step)));
        QCOMPARE(policy.failing(event.source), event.what != 'k');
    }
}

QTEST_APPLESS_MAIN(FailurePolicyTest)
#include "failure_policy_test.moc"
