/*
 * Drives the whole window as an operator and a board would, then checks what the port sent, what
 * the controls show and what the store file holds. A test builds a Window on a store path in a
 * fresh temporary folder, feeds characters through the fake port and reads the command letters
 * back from that port. Grid cells are read straight away, while lamps, pictures and the record
 * total are read after a control refresh. A click that opens the confirmation box returns only
 * once the box closes, so its answer has to be queued before the click.
 */
#include "app/Form1.h"
#include "station/Station.h"
#include "store/LogStore.h"
#include "store/Sqlite.h"
#include "support/FakeSerialPort.h"
#include "widgets/AlarmLamp.h"
#include "widgets/FlexGrid.h"
#include "widgets/PictureBox.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The whole station through its window: receiving, supervision and the record log
// together, on the fake port and a store file of the test's own.
namespace {

// The lamps are compared with these for exact equality: red for a reading outside its band, green
// for one inside it.
const QColor red(255, 0, 0);
const QColor green(0, 180, 0);

// The member order matters: the station is built on the port and the form on the station, and
// destruction runs the other way round.
struct Window {
    FakeSerialPort port;
    Station station;
    Form1 form;

    explicit Window(const QString& store)
        : station(port, store)
        , form(station) {
        form.Form_Load();
        form.show();
        // With Start already clicked, a test can call port.receive as its first step.
        QTest::mouseClick(form.Start, Qt::LeftButton);
    }
    // Row 0 holds the headings. Column 0 is the record number, column 1 the time, and channel n
    // sits in column n + 2.
    QString cell(int row, int col) const { return form.fg->TextMatrix(row, col); }
    // The window once its controls have caught up with the model.
    Form1& shown() {
        // Lamp colours, pictures and the total may lag behind the model, so tests read them
        // through here rather than from form directly.
        form.refreshControls();
        return form;
    }
};

// Every value gets a separator, the last one too, because the separator is what completes a value:
// {"1", "2"} becomes "N1,2,".
QByteArray frame(const QList<QByteArray>& values) {
    QByteArray bytes("N");
    for (const QByteArray& value : values)
        bytes += value + ",";
    return bytes;
}

// Opens the file anew, so the number comes from the store and not from the window's own count. It
// cannot be used while another connection holds the exclusive lock.
std::int64_t storedCount(const QString& store) {
    return LogStore::open(store)->count();
}

// Answers the confirmation box that the click is about to open.
void answerConfirmation(QMessageBox::StandardButton answer, QString* prompt = nullptr) {
    // The timer fires inside the box's own event loop, after this function has returned, so the
    // lambda copies its arguments. The string behind prompt must outlive the click.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A failed check here returns from the lambda only; the calling test runs on, though it is
        // marked as failed.
        QVERIFY(box);
        if (prompt)
            *prompt = box->text();
        box->button(answer)->click();
    });
}

} // namespace

class StationTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and before each data row, so no record carries
    // over. Replacing dir_ also removes the previous folder.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void firstCharacterCommandsEveryHeaterOn();
    void frameIsJudgedLoggedAndReloaded();
    void adjustersTakeEffectAtTheNextCharacter();
    void deleteAllStartsNumberingAgain();
    void deleteConfirmation_data();
    void deleteConfirmation();
    void framesAreLoggedWhileTheConfirmationIsOpen();
    void failedDeleteLeavesEverythingAsItWas();
    void appendFailureIsReportedOnceAndMonitoringGoesOn();

private:
    // The path stays the same within a test, which lets a second Window reopen the records of the
    // first.
    QString store() const { return dir_->filePath(QStringLiteral("brel.mdb")); }
    std::unique_ptr<QTemporaryDir> dir_;
};

void StationTest::firstCharacterCommandsEveryHeaterOn() {
    Window w(store());
    // A character outside any frame still causes a pass, and with no value received yet every
    // channel counts as too cold.
    w.port.receive("x");
    // Channel n has two letters, 'a' + 2n for on and the one after it for off, so all eight on
    // gives every second letter from a to o.
    QCOMPARE(w.port.written(), QByteArray("acegikmo"));
    for (size_t i = 0; i < 8; ++i) {
        QCOMPARE(w.shown().a1[i]->fillColor(), red);
        QCOMPARE(w.shown().Image1[i]->picture().cacheKey(), w.form.hon->picture().cacheKey());
    }
}

void StationTest::frameIsJudgedLoggedAndReloaded() {
    {
        Window w(store());
        // The values sit on or near the default limits 7 and 40 and the set point 25. The "x" is
        // not a number and counts as 0.
        w.port.receive(frame({"023.50", "25", "30", "-4", "x", "40", "40.5", "6.9"}));
        // The pass after the eighth separator judges the new values.
        const QByteArray last = w.port.written().right(7); // channel 1 is at its set point
        // Channels 0, 3, 4 and 7 are below 25 and get their on letters a, g, i and o; channels 2,
        // 5 and 6 are above it and get f, l and n. Channel 1 equals 25 and gets no letter, hence
        // seven.
        QCOMPARE(last, QByteArray("afgilno"));
        QCOMPARE(w.shown().a1[0]->fillColor(), green);
        // -4 and 6.9 are below the low limit 7, and 40.5 is above the high limit 40.
        QCOMPARE(w.shown().a1[3]->fillColor(), red);
        QCOMPARE(w.shown().a1[6]->fillColor(), red);
        QCOMPARE(w.shown().a1[7]->fillColor(), red);

        // The grid has the heading row, one row per record and one spare row at the end, so one
        // record makes three rows.
        QCOMPARE(w.form.fg->Rows(), 3);
        QCOMPARE(w.cell(1, 0), QStringLiteral("1"));
        // A live row keeps the characters as received, after two spaces, with the leading and
        // trailing zeros.
        QCOMPARE(w.cell(1, 2), QStringLiteral("  023.50"));
        QCOMPARE(w.cell(1, 6), QStringLiteral("  x"));
        QCOMPARE(w.shown().totalrec->text(), QStringLiteral("Total Records: 1"));
        QCOMPARE(storedCount(store()), 1);
    }
    // A restart shows the stored record and numbers the next one after it.
    Window w(store());
    QCOMPARE(w.form.fg->Rows(), 3);
    QCOMPARE(w.shown().totalrec->text(), QStringLiteral("Total Records: 1"));
    QCOMPARE(w.cell(1, 0), QStringLiteral("1"));
    // A reloaded row shows the stored number with one decimal instead of the received text:
    // "023.50" returns as 23.5 and "x" as 0.0.
    QCOMPARE(w.cell(1, 2), QStringLiteral("23.5"));
    QCOMPARE(w.cell(1, 5), QStringLiteral("-4.0"));
    QCOMPARE(w.cell(1, 6), QStringLiteral("0.0"));
    w.port.receive(frame({"1", "2", "3", "4", "5", "6", "7", "8"}));
    QCOMPARE(w.cell(2, 0), QStringLiteral("2"));
    QCOMPARE(storedCount(store()), 2);
}

void StationTest::adjustersTakeEffectAtTheNextCharacter() {
    Window w(store());
    w.port.receive(frame({"30", "30", "30", "30", "30", "30", "30", "30"}));
    // Channel 7 reads 30, so raising its set point from 25 to 31 must turn its command from off to
    // on.
    w.form.VScroll2[7]->setValue(31);
    QCOMPARE(w.form.Text5[7]->text(), QStringLiteral("31"));
    w.form.VScroll1[0]->setValue(50); // low limit of channel 0 above its high limit
    QCOMPARE(w.form.Text1[0]->text(), QStringLiteral("50"));
    // Moving an adjuster changes its text at once, but the lamp is judged again only in the next
    // pass, so it is still green after a refresh.
    QCOMPARE(w.shown().a1[0]->fillColor(), green);
    w.port.clearWritten();

    w.port.receive("z");
    // Seven channels at 30 are above the set point 25 and get their off letters; channel 7 is now
    // below 31 and gets o instead of p.
    QCOMPARE(w.port.written(), QByteArray("bdfhjlno"));
    QCOMPARE(w.shown().a1[0]->fillColor(), red);
    QCOMPARE(w.shown().Image1[7]->picture().cacheKey(), w.form.hon->picture().cacheKey());
}

void StationTest::deleteAllStartsNumberingAgain() {
    Window w(store());
    w.port.receive(frame({"1", "2", "3", "4", "5", "6", "7", "8"}));
    w.port.receive(frame({"1", "2", "3", "4", "5", "6", "7", "8"}));

    // The No round comes first, to show that the two records and their rows survive a refused
    // delete.
    answerConfirmation(QMessageBox::No);
    QTest::mouseClick(w.form.Command1, Qt::LeftButton);
    QCOMPARE(w.form.fg->Rows(), 4);
    QCOMPARE(storedCount(store()), 2);

    QString prompt;
    answerConfirmation(QMessageBox::Yes, &prompt);
    QTest::mouseClick(w.form.Command1, Qt::LeftButton);
    QCOMPARE(prompt, QStringLiteral("U will lose all previous records..Do u want to continue??"));
    // Only the heading row and the spare row remain.
    QCOMPARE(w.form.fg->Rows(), 2);
    QCOMPARE(w.shown().totalrec->text(), QStringLiteral("Total Records: 0"));
    QCOMPARE(w.cell(0, 1), QStringLiteral("Time And Date"));
    QCOMPARE(storedCount(store()), 0);

    w.port.receive(frame({"1", "2", "3", "4", "5", "6", "7", "8"}));
    // The number restarts at 1; without the reset this third frame would be numbered 3.
    QCOMPARE(w.cell(1, 0), QStringLiteral("1"));
    QCOMPARE(w.shown().totalrec->text(), QStringLiteral("Total Records: 1"));
}

// The box asks with the stop icon and No as its default: only Yes deletes.
void StationTest::deleteConfirmation_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("Yes") << "yes" << true;
    QTest::newRow("No") << "no" << false;
    QTest::newRow("Enter answers the default, No") << "enter" << false;
    QTest::newRow("Escape answers No") << "escape" << false;
}

void StationTest::deleteConfirmation() {
    QFETCH(QString, answer);
    QFETCH(bool, deleted);
    Window w(store());
    w.port.receive(frame({"1", "2", "3", "4", "5", "6", "7", "8"}));
    // The lambda only collects what it sees and the checks follow the click, since a failed check
    // inside it would not end the test.
    bool seen = false;
    bool defaultIsNo = false;
    QString title;
    QString text;
    QMessageBox::Icon icon{};
    QMessageBox::StandardButtons buttons;
    // Capturing by reference works because the click below runs this lambda before the locals go
    // out of scope.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        seen = box != nullptr;
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
        if (answer == QLatin1String("yes"))
            box->button(QMessageBox::Yes)->click();
        else if (answer == QLatin1String("no"))
            box->button(QMessageBox::No)->click();
        else
            QTest::keyClick(box,
                            answer == QLatin1String("enter") ? Qt::Key_Return : Qt::Key_Escape);
    });
    QTest::mouseClick(w.form.Command1, Qt::LeftButton);
    QVERIFY(seen);
    QCOMPARE(title, QStringLiteral("Confirmation Box"));
    QCOMPARE(text, QStringLiteral("U will lose all previous records..Do u want to continue??"));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    QVERIFY(defaultIsNo);
    // One frame was logged before the click, so a kept store has one record and three rows, and a
    // deleted one none and two rows.
    QCOMPARE(storedCount(store()), deleted ? 0 : 1);
    QCOMPARE(w.form.fg->Rows(), deleted ? 2 : 3);
    QCOMPARE(w.shown().totalrec->text(),
             deleted ? QStringLiteral("Total Records: 0") : QStringLiteral("Total Records: 1"));
}

// While the box waits for the operator, the station goes on: frames are logged.
void StationTest::framesAreLoggedWhileTheConfirmationIsOpen() {
    Window w(store());
    QTimer::singleShot(0, [&] {
        // The frame arrives before the box is answered, so it can only be logged from within the
        // box's event loop.
        w.port.receive(frame({"1", "2", "3", "4", "5", "6", "7", "8"}));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        box->button(QMessageBox::No)->click();
    });
    QTest::mouseClick(w.form.Command1, Qt::LeftButton);
    QCOMPARE(storedCount(store()), 1);
    QCOMPARE(w.cell(1, 0), QStringLiteral("1"));
}

// A delete that cannot be done (the file is locked) is reported, and the grid, the count
// and the store stay as they were.
void StationTest::failedDeleteLeavesEverythingAsItWas() {
    Window w(store());
    w.port.receive(frame({"1", "2", "3", "4", "5", "6", "7", "8"}));
    // The lock is taken after the frame is stored, so that the delete is the only thing it stops.
    sqlite::Connection other(store(), sqlite::Connection::Mode::ReadWrite);
    other.execute("BEGIN EXCLUSIVE");
    answerConfirmation(QMessageBox::Yes);
    QTest::mouseClick(w.form.Command1, Qt::LeftButton);
    // The lock has to go before storedCount opens the file below.
    other.execute("ROLLBACK");
    const QString message = w.form.failures().lastMessage(Reports::Source::Store);
    QVERIFY2(message.contains(QStringLiteral("could not be deleted")), qPrintable(message));
    QCOMPARE(w.form.fg->Rows(), 3);
    QCOMPARE(w.cell(1, 2), QStringLiteral("  1"));
    QCOMPARE(w.shown().totalrec->text(), QStringLiteral("Total Records: 1"));
    QCOMPARE(storedCount(store()), 1);
}

// Another program holds the file locked: the frames cannot be stored, which the operator
// is told once, while lamps and heater commands go on; once the lock goes, logging resumes.
void StationTest::appendFailureIsReportedOnceAndMonitoringGoesOn() {
    Window w(store());
    sqlite::Connection other(store(), sqlite::Connection::Mode::ReadWrite);
    other.execute("BEGIN EXCLUSIVE");

    w.port.receive(frame({"1", "2", "3", "4", "5", "6", "7", "8"}));
    QVERIFY(w.form.failures().failing(Reports::Source::Store));
    const QString message = w.form.failures().lastMessage(Reports::Source::Store);
    QVERIFY2(message.contains(QStringLiteral("brel.mdb")), qPrintable(message));
    // The failed frame adds no row, yet its values stay visible in the spare row.
    QCOMPARE(w.form.fg->Rows(), 2);
    QCOMPARE(w.cell(1, 2), QStringLiteral("  1"));

    w.port.clearWritten();
    const QByteArray second = frame({"9", "9", "9", "9", "9", "9", "9", "9"});
    w.port.receive(second);
    // The frame is 17 characters long, and all readings, first 1 to 8 and then 9, stay below the
    // set point 25, so each pass sends 8 letters: 136 in all.
    QCOMPARE(w.port.written().size(), second.size() * 8); // every heater, every character
    // The streak counts both failed frames, while the message stays that of the first.
    QCOMPARE(w.form.failures().streakLength(Reports::Source::Store), 2);
    QCOMPARE(w.form.failures().lastMessage(Reports::Source::Store), message);

    other.execute("ROLLBACK");
    w.port.receive(frame({"5", "5", "5", "5", "5", "5", "5", "5"}));
    QVERIFY(!w.form.failures().failing(Reports::Source::Store));
    // The two lost frames used up no record number, so the first one stored is number 1.
    QCOMPARE(w.cell(1, 0), QStringLiteral("1"));
    QCOMPARE(w.cell(1, 2), QStringLiteral("  5"));
    QCOMPARE(storedCount(store()), 1);
}

// The class is declared in a source file, so its generated moc code has to be included after it.
QTEST_MAIN(StationTest)
#include "window_station_test.moc"
