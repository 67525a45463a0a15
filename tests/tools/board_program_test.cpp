/*
 * Runs the real board program as a child process and plays the station at the other end of its
 * line. A test starts the board with startBoard, which learns the path to open from the first line
 * printed, opens that path through StationSide and polls until enough frames have arrived. It then
 * ends the board or lets it end by itself, and compares three accounts of the same run: the bytes
 * received, the frame log on disk and the closing report on standard output. The temporary
 * directory, the process and the path are shared state that belongs to one test run.
 */
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// One undamaged frame: an N, the first value as capture 1, then seven more values, each with one
// decimal and a comma. A lost N, a lost separator or a long value breaks the match. It is not
// anchored, so it finds frames inside a longer stream.
const QRegularExpression soundFrame(QStringLiteral("N(-?\\d+\\.\\d),(?:-?\\d+\\.\\d,){7}"));

// The station's end of the board's line, opened by its path as the station opens a port.
class StationSide {
public:
    // O_NOCTTY keeps the line from becoming the test's controlling terminal, and O_NONBLOCK lets
    // read() return when nothing has arrived. If opening fails, fd_ is negative and isOpen()
    // tells, so check it before use.
    explicit StationSide(const QString& path)
        : fd_(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        termios line{};
        if (fd_ >= 0 && ::tcgetattr(fd_, &line) == 0) {
            ::cfmakeraw(&line);
            ::tcsetattr(fd_, TCSANOW, &line);
        }
    }
    ~StationSide() { close(); }
    // The object owns the descriptor; a copy would close the same number a second time.
    StationSide(const StationSide&) = delete;
    StationSide& operator=(const StationSide&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // True only if one call took every byte. A partial write counts as a failure and is not
    // continued.
    bool write(const QByteArray& bytes) {
        return ::write(fd_, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Adds what has arrived to received; false once the board has hung up.
    bool read(QByteArray& received) {
        char buffer[4096];
        // Drains the line until it would block, so one call collects all that is waiting. Bytes
        // that came before a hang-up are appended first and kept even though the result is then
        // false. End of input and every error other than EAGAIN and EINTR count as a hang-up.
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0)
                received.append(buffer, n);
            else if (n < 0 && errno == EAGAIN)
                return true;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return false;
        }
    }
    // May be called more than once: fd_ becomes -1, so the destructor does nothing after a test
    // has closed the line itself.
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A file that cannot be opened reads as empty, so a test can poll the log before the board has
// created it.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> linesOf(const QString& path) {
    QList<QByteArray> lines = contentOf(path).split('\n');
    // Splitting leaves an empty piece after the last line end, and one empty piece for an empty
    // file. Dropping it makes the list's size the number of lines, 0 for an empty log.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The whole frames among the bytes received; the last may still be on its way.
QList<QByteArray> framesIn(const QByteArray& received) {
    QList<QByteArray> frames;
    for (const QRegularExpressionMatch& match :
         soundFrame.globalMatch(QString::fromLatin1(received)))
        frames << match.captured(0).toLatin1();
    return frames;
}

// Channel 0's temperature in each whole frame, oldest first. The list is empty until a frame is
// complete, so callers check its size before they take first() or last().
QList<double> firstValues(const QByteArray& received) {
    QList<double> values;
    for (const QRegularExpressionMatch& match :
         soundFrame.globalMatch(QString::fromLatin1(received)))
        values << match.captured(1).toDouble();
    return values;
}

} // namespace

class BoardProgramTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void sendsFramesAndCountsCommands();
    void endsAfterTheFramesAskedFor_data();
    void endsAfterTheFramesAskedFor();
    void hangsUpAfterTheLastFrame();
    void waitsForTheStationAndServesItAgain();
    void usageAndMistakes_data();
    void usageAndMistakes();
    void vanishesAndComesBackBehindItsLink();

private:
    // Starts the board and reads the device of the station's side from its first line.
    bool startBoard(const QStringList& arguments);
    QString logPath() const { return dir_->filePath(QStringLiteral("frames.log")); }
    QString linkPath() const { return dir_->filePath(QStringLiteral("board")); }
    QByteArray finish();

    // Declared before the process and so destroyed after it: QProcess kills a board that is still
    // running before the directory with its log and link goes away.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> board_;
    // Set by startBoard and meaningless before it has succeeded.
    QString stationPath_;
};

// QTest calls this before each test function and again for each data row, so no run sees another's
// log, link or process. The program's path is a string literal macro from the build.
void BoardProgramTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    board_ = std::make_unique<QProcess>();
    board_->setProgram(QStringLiteral(CALVENOR_BOARD_PROGRAM));
}

bool BoardProgramTest::startBoard(const QStringList& arguments) {
    board_->setArguments(arguments);
    board_->start();
    if (!board_->waitForStarted(30000))
        return false;
    // Output can arrive in pieces, so this waits for a whole line. It gives up when the board ends
    // or stays silent for 30 seconds; readLine then yields no valid path and the check below
    // returns false.
    while (!board_->canReadLine() && board_->waitForReadyRead(30000)) {
    }
    stationPath_ = QString::fromLocal8Bit(board_->readLine()).trimmed();
    return stationPath_.startsWith(QLatin1String("/dev/")) || stationPath_ == linkPath();
}

// Waits for the board to end and returns what it printed after the device.
QByteArray BoardProgramTest::finish() {
    // waitForFinished reports false for a process that has already ended, hence the look at the
    // state first. On a timeout the result is empty, which fails the callers' checks on the
    // report.
    if (board_->state() != QProcess::NotRunning && !board_->waitForFinished(60000))
        return {};
    return board_->readAllStandardOutput();
}

void BoardProgramTest::sendsFramesAndCountsCommands() {
    QVERIFY(startBoard({"--rate", "20", "--seed", "3", "--log", logPath()}));
    StationSide station(stationPath_);
    QVERIFY(station.isOpen());
    QByteArray received;
    // The macro repeats the whole expression, so every try reads more bytes into received before
    // the frames are counted.
    QTRY_VERIFY_WITH_TIMEOUT(station.read(received) && firstValues(received).size() >= 2, 30000);
    const double start = firstValues(received).first();

    // Channel 0's heater goes on last: once it warms, every byte before it was read too.
    QVERIFY(station.write("cpz"));
    QVERIFY(station.write("a"));
    // A rise of more than 1.5 degrees over the first frame is the sign that the board acted on the
    // "a".
    QTRY_VERIFY_WITH_TIMEOUT(station.read(received) && firstValues(received).last() > start + 1.5,
                             60000);

    // Asks the board to stop with SIGTERM. It has to catch that and print its report: dying from
    // the signal would not count as a normal exit.
    board_->terminate();
    const QByteArray report = finish();
    QCOMPARE(board_->exitStatus(), QProcess::NormalExit);
    QCOMPARE(board_->exitCode(), 0);
    QVERIFY2(report.contains("received: a=1 b=0 c=1 d=0 e=0 f=0 g=0 h=0 i=0 j=0 k=0 l=0 m=0 n=0 "
                             "o=0 p=1 other=1\n"),
             report.constData());

    // The log holds every frame counted as sent; those the station saw are its first ones.
    const QList<QByteArray> logged = linesOf(logPath());
    QVERIFY(report.contains("frames sent: " + QByteArray::number(logged.size()) + "\n"));
    const QList<QByteArray> seen = framesIn(received);
    QVERIFY(seen.size() >= 2);
    // The board may have sent more frames before it stopped, so only the start of the log is
    // compared.
    QCOMPARE(logged.mid(0, seen.size()), seen);
    for (const QByteArray& frame : logged)
        QVERIFY2(soundFrame.match(QString::fromLatin1(frame)).capturedLength() == frame.size(),
                 frame.constData());
}

void BoardProgramTest::endsAfterTheFramesAskedFor_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("soundFrames");

    QTest::newRow("ten a second") << QStringList{"--rate", "10"} << 5;
    QTest::newRow("streaming at line speed") << QStringList{"--stream"} << 5;
    QTest::newRow("streaming unpaced") << QStringList{"--stream", "--unpaced"} << 5;
    // Frame 2 loses its N, frame 4 a separator, and frame 5 has an overlong value, so none of them
    // matches soundFrame. The 40 bytes of garbage stand before frame 3 and leave it intact, so
    // frames 1 and 3 make the 2 expected.
    QTest::newRow("damaged frames")
        << QStringList{"--stream", "--fault",      "lost-n@2", "--fault",     "garbage:40@3",
                       "--fault",  "lost-sep:4@4", "--fault",  "long-value@5"}
        << 2;
}

// The station reads all five frames and closes its side; the board then ends at once.
void BoardProgramTest::endsAfterTheFramesAskedFor() {
    QFETCH(QStringList, arguments);
    QFETCH(int, soundFrames);
    QVERIFY(startBoard(arguments + QStringList{"--frames", "5", "--linger", "30", "--seed", "9",
                                               "--log", logPath()}));
    StationSide station(stationPath_);
    QVERIFY(station.isOpen());
    QByteArray received;
    // The log puts each frame on its own line, while the line itself carries no line ends, so the
    // log lines joined without a separator must equal the bytes received. This also covers damaged
    // frames, which soundFrame cannot count.
    QTRY_VERIFY_WITH_TIMEOUT(station.read(received) && linesOf(logPath()).size() == 5 &&
                                 received == linesOf(logPath()).join(),
                             60000);
    QCOMPARE(int(firstValues(received).size()), soundFrames);
    station.close();

    const QByteArray report = finish();
    QCOMPARE(board_->exitCode(), 0);
    // startBoard has already taken the device line, so the report is all that is left and must
    // begin with the frame count.
    QVERIFY2(report.startsWith("frames sent: 5\nreceived: a=0 "), report.constData());
}

void BoardProgramTest::hangsUpAfterTheLastFrame() {
    QVERIFY(startBoard({"--stream", "--frames", "2", "--linger", "0.2"}));
    StationSide station(stationPath_);
    QVERIFY(station.isOpen());
    QByteArray received;
    // The station keeps its side open here, so it is the board that ends the connection once its
    // 0.2 seconds of lingering are over; read() then returns false.
    QTRY_VERIFY_WITH_TIMEOUT(!station.read(received), 60000);
    const QByteArray report = finish();
    QCOMPARE(board_->exitCode(), 0);
    QVERIFY2(report.startsWith("frames sent: 2\n"), report.constData());
}

void BoardProgramTest::waitsForTheStationAndServesItAgain() {
    QVERIFY(startBoard({"--rate", "20", "--log", logPath()}));
    // Nobody has the station's side open: the board sends nothing.
    QTest::qWait(300);
    // At 20 frames a second, 300 ms would have been enough for about six frames, so an empty log
    // shows that the board is really waiting.
    QCOMPARE(linesOf(logPath()).size(), 0);

    QByteArray first;
    {
        StationSide station(stationPath_);
        QVERIFY(station.isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(station.read(first) && firstValues(first).size() >= 1, 30000);
        // The station closes at the end of this block, right after writing. The letter must be
        // counted all the same, as b=1 in the report.
        QVERIFY(station.write("b"));
    }
    StationSide again(stationPath_);
    QVERIFY(again.isOpen());
    QByteArray second;
    QTRY_VERIFY_WITH_TIMEOUT(again.read(second) && firstValues(second).size() >= 2, 30000);
    QVERIFY(again.write("d"));
    // Waiting for two more frames gives the board time to read the "d" before it is told to stop.
    QTRY_VERIFY_WITH_TIMEOUT(again.read(second) && firstValues(second).size() >= 4, 30000);

    board_->terminate();
    const QByteArray report = finish();
    QCOMPARE(board_->exitCode(), 0);
    QVERIFY2(report.contains("received: a=0 b=1 c=0 d=1 "), report.constData());
}

// Exit code 2 stands for a mistake on the command line, and 1 for a well-formed line whose device,
// log or link cannot be used.
void BoardProgramTest::usageAndMistakes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("errors");

    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Usage: calvenor-board")
                          << QByteArray();
    QTest::newRow("bad option") << QStringList{"--rate", "0"} << 2 << QByteArray()
                                << QByteArray("--rate");
    QTest::newRow("missing device") << QStringList{"--device", "/nonexistent/ttyX"} << 1
                                    << QByteArray() << QByteArray("cannot open /nonexistent/ttyX");
    QTest::newRow("unwritable log")
        << QStringList{"--log", "/nonexistent/frames.log"} << 1 << QByteArray()
        << QByteArray("cannot write the frame log /nonexistent/frames.log");
    QTest::newRow("not a serial line") << QStringList{"--device", "/dev/null"} << 1 << QByteArray()
                                       << QByteArray("/dev/null is not a serial line");
    QTest::newRow("link over a file")
        << QStringList{"--link", "/dev/null"} << 1 << QByteArray()
        << QByteArray("--link /dev/null: the path exists and is not a link");
}

void BoardProgramTest::usageAndMistakes() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errors);
    board_->setArguments(arguments);
    // startBoard is not used, because these runs print no device and end by themselves.
    board_->start();
    QVERIFY(board_->waitForFinished(60000));
    QCOMPARE(board_->exitCode(), exitCode);
    const QByteArray out = board_->readAllStandardOutput();
    const QByteArray err = board_->readAllStandardError();
    QVERIFY2(out.contains(output), out.constData());
    QVERIFY2(err.contains(errors), err.constData());
    // A board that could not start prints no device for a script to use.
    if (exitCode != 0)
        QVERIFY(out.isEmpty());
}

void BoardProgramTest::vanishesAndComesBackBehindItsLink() {
    QVERIFY(startBoard({"--link", linkPath(), "--rate", "20", "--vanish", "2@1", "--seed", "4",
                        "--log", logPath()}));
    QByteArray first;
    {
        StationSide station(linkPath());
        QVERIFY(station.isOpen());
        // Two whole frames, half of the third, and the line is gone with its link.
        QTRY_VERIFY_WITH_TIMEOUT(!station.read(first), 30000);
        // The link must already be gone when the hang-up is seen, so that a station looking for
        // the path does not find a dead line.
        QVERIFY(!QFileInfo(linkPath()).isSymLink());
    }
    const QList<QByteArray> whole = framesIn(first);
    QCOMPARE(whole.size(), 2);
    // What follows the two whole frames. A frame with two-digit values has 41 bytes, so 11 to 39
    // bytes ending in no comma means that it was cut inside a value.
    const QByteArray half = first.mid(whole.join().size());
    QVERIFY2(half.startsWith('N') && !half.endsWith(',') && half.size() > 10 && half.size() < 40,
             first.constData());

    // Back behind the same path, on a new line, with whole frames from the start.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(linkPath()).isSymLink(), 30000);
    StationSide again(linkPath());
    QVERIFY(again.isOpen());
    QByteArray second;
    QTRY_VERIFY_WITH_TIMEOUT(again.read(second) && framesIn(second).size() >= 3, 30000);
    // The first bytes on the new line must be a whole frame; the rest of the half frame may not
    // turn up here.
    QVERIFY(second.startsWith(framesIn(second).first()));
    QVERIFY(again.write("a"));
    QTRY_VERIFY_WITH_TIMEOUT(again.read(second) && framesIn(second).size() >= 5, 30000);

    board_->terminate();
    const QByteArray report = finish();
    QCOMPARE(board_->exitCode(), 0);
    QVERIFY2(report.contains("received: a=1 ") && report.endsWith("vanished: 1\n"),
             report.constData());
    // The log holds the whole frames only: the half frame went with the line.
    const QList<QByteArray> logged = linesOf(logPath());
    QCOMPARE(logged.mid(0, 2), whole);
    // The third log line is the first frame sent after the return, so the log runs on without a
    // trace of the cut frame.
    QCOMPARE(logged.mid(2, 3), framesIn(second).mid(0, 3));
    // The board also removes its link when it is told to stop.
    QVERIFY(!QFileInfo(linkPath()).isSymLink());
}

// QProcess and the timed waits need an application object with an event loop, but no display.
QTEST_GUILESS_MAIN(BoardProgramTest)
#include "board_program_test.moc"
