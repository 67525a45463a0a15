#include "TestBroker.h"
#include "app/Form1.h"
#include "remote/Backlog.h"
#include "station/Station.h"
#include "support/FakeSerialPort.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// What the features tell through the window when they work again: on the status line,
// never in a box, so that a station that starts with its news (after a power cut, say)
// still takes the operator's START. Their failures keep their box.
namespace {

constexpr int waitMs = 30000;

const QByteArray frame = "N20.5,21,22,23,24,25,26,27,";

// The main window on the fake port, with the record file and calvenor.ini of a folder,
// started as the program starts it.
struct Window {
    FakeSerialPort port;
    Station station;
    Form1 form;

    explicit Window(const QString& folder)
        : station(port, folder + QStringLiteral("/brel.mdb"))
        , form(station) {
        form.Form_Load();
        form.show();
    }
    QList<QMessageBox*> boxes() const { return form.findChildren<QMessageBox*>(); }
    bool portOpen() const { return !form.Start->isEnabled() && form.stopcmd->isEnabled(); }
};

void writeSettings(const QString& folder, int port) {
    QFile file(folder + QStringLiteral("/calvenor.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[remote]\nurl = mqtt://127.0.0.1:" + QByteArray::number(port) +
               "\nstation = lab-1\nautostart = true\n");
}

std::int64_t pending(const QString& folder) {
    return Backlog(folder + QStringLiteral("/brel.mdb")).pending();
}

// START works with the news on the window: no box in the way, the port opens, and the
// frame that follows is logged and published.
void startTakesEffect(Window& window, const QString& folder) {
    QVERIFY(!QApplication::activeModalWidget());
    QTest::mouseClick(window.form.Start, Qt::LeftButton);
    QVERIFY(window.portOpen());
    const std::int64_t before = window.form.model().recordCount();
    window.port.receive(frame);
    QCOMPARE(window.form.model().recordCount(), before + 1);
    QTRY_COMPARE_WITH_TIMEOUT(pending(folder), std::int64_t(0), waitMs);
}

} // namespace

class NoticesTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void recordsSentAtStartAreToldOnTheStatusLine();
    void worksAgainEndsTheFailureBox();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TestBroker> broker_;
};

void NoticesTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    broker_ = std::make_unique<TestBroker>(dir_->filePath(QStringLiteral("broker")),
                                           TestBroker::Options{});
    QVERIFY2(broker_->problem().isEmpty(), qPrintable(broker_->problem()));
    writeSettings(dir_->path(), broker_->port());
}

void NoticesTest::cleanup() {
    broker_.reset();
    dir_.reset();
}

// The station ends with records the broker has not acknowledged; started again, it sends
// them before the operator has pressed anything, and says so.
void NoticesTest::recordsSentAtStartAreToldOnTheStatusLine() {
    {
        Window first(dir_->path());
        QTest::mouseClick(first.form.Start, Qt::LeftButton);
        first.port.receive(frame + frame + frame);
        QTRY_VERIFY_WITH_TIMEOUT(first.form.failures().failing(Reports::Source::Remote), waitMs);
        // A failure keeps its box.
        QCOMPARE(first.boxes().size(), 1);
        QVERIFY2(first.form.statusLine->toolTip().contains(QLatin1String("cannot be reached")),
                 qPrintable(first.form.statusLine->toolTip()));
    }
    QCOMPARE(pending(dir_->path()), std::int64_t(3));
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));

    Window again(dir_->path());
    QTRY_COMPARE_WITH_TIMEOUT(pending(dir_->path()), std::int64_t(0), waitMs);
    const QString news = again.form.failures().lastMessage(Reports::Source::Remote);
    QTRY_VERIFY_WITH_TIMEOUT(
        again.form.statusLine->toolTip().contains(QLatin1String("3 records were sent")), waitMs);
    QVERIFY2(again.form.statusLine->toolTip().contains(QLatin1String("Remote logging to the "
                                                                     "broker mqtt://127.0.0.1")),
             qPrintable(again.form.statusLine->toolTip()));
    QVERIFY(!again.form.statusLine->text().isEmpty());
    QVERIFY(again.boxes().isEmpty());
    startTakesEffect(again, dir_->path());
}

// Publishing fails at start (the broker is not up yet), and works a few seconds later:
// the failure's box goes, the status line says it works again.
void NoticesTest::worksAgainEndsTheFailureBox() {
    Window window(dir_->path());
    QTRY_VERIFY_WITH_TIMEOUT(window.form.failures().failing(Reports::Source::Remote), waitMs);
    QCOMPARE(window.boxes().size(), 1);
    QVERIFY2(broker_->start(), qPrintable(broker_->problem()));
    QTRY_VERIFY_WITH_TIMEOUT(!window.form.failures().failing(Reports::Source::Remote), waitMs);
    QVERIFY2(window.form.statusLine->toolTip().contains(QLatin1String("works again")),
             qPrintable(window.form.statusLine->toolTip()));
    QTRY_VERIFY(window.boxes().isEmpty());
    startTakesEffect(window, dir_->path());
}

QTEST_MAIN(NoticesTest)
#include "notices_test.moc"
