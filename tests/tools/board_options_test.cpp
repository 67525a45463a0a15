/*
 * Checks how a board's command line turns into settings and how the pacer spreads characters over
 * time. The table-driven checks come in pairs: a function ending in _data fills the rows, and its
 * partner runs once per row, fetching the cells by column name. Command lines are written as plain
 * text, cut up by words() and handed to parseBoardOptions, whose result carries options, an error
 * text or a help flag; single fault texts go straight to Fault::parse. The pacer tests pass in
 * their own clock times instead of sleeping, so their results follow from arithmetic alone.
 */
#include "tools/board/BoardOptions.h"
#include "tools/board/Faults.h"
#include "tools/board/LinePacer.h"

#include <QTest>

namespace {

// Stands in for a shell: it cuts at spaces and drops empty parts, so an empty line gives an empty
// list and doubled spaces do no harm. There is no quoting, so a row cannot hold an argument with a
// space inside it.
std::vector<std::string> words(const QString& line) {
    std::vector<std::string> list;
    for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        list.push_back(word.toStdString());
    return list;
}

} // namespace

// QTest stores table cells as QVariant, so FaultKind must be known to the meta-type system before
// a column of that type is added or fetched. The macro has to stay at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(FaultKind)

class BoardOptionsTest : public QObject {
    Q_OBJECT
private slots:
    void defaults();
    void options_data();
    void options();
    void mistakesAreNamed_data();
    void mistakesAreNamed();
    void help_data();
    void help();
    void faults_data();
    void faults();
    void faultMistakes_data();
    void faultMistakes();
    void faultPlanGathersAFramesFaults();
    void vanishings_data();
    void vanishings();
    void pacerHoldsTheLineSpeed();
    void idleLineSavesNoBurst();
    void unpacedLineTakesEverything();
};

// An empty argument list is valid and gives usable options. The rows of options_data rely on these
// values wherever a line leaves an option out, for example 1.0 for the rate and 0 for the frames.
void BoardOptionsTest::defaults() {
    const ParsedOptions parsed = parseBoardOptions({});
    QVERIFY(parsed.options.has_value());
    const BoardOptions& o = *parsed.options;
    QVERIFY(o.device.empty());
    QCOMPARE(o.rate, 1.0);
    QVERIFY(!o.stream);
    QVERIFY(!o.unpaced);
    QVERIFY(!o.seed.has_value());
    QCOMPARE(o.frames, int64_t(0));
    QVERIFY(o.logPath.empty());
    QVERIFY(o.faults.empty());
}

// Every row fills all the columns, so each one also checks that options it does not mention keep
// their defaults. A seed of -1 in the table means that no seed was given.
void BoardOptionsTest::options_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("device");
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("stream");
    QTest::addColumn<bool>("unpaced");
    QTest::addColumn<qint64>("seed");
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<double>("linger");
    QTest::addColumn<QString>("log");

    QTest::newRow("rate and seed") << "--rate 2.5 --seed 42"
                                   << "" << 2.5 << false << false << 42ll << 0ll << 1.0 << "";
    QTest::newRow("values after =")
        << "--rate=10 --frames=3 --log=/tmp/f.txt"
        << "" << 10.0 << false << false << -1ll << 3ll << 1.0 << "/tmp/f.txt";
    QTest::newRow("stream unpaced") << "--stream --unpaced --linger 0"
                                    << "" << 1.0 << true << true << -1ll << 0ll << 0.0 << "";
    // 4294967295 is 2^32 - 1, the largest seed accepted; mistakesAreNamed_data holds the first one
    // refused. It is also why the seed column is qint64, as the number does not fit a 32-bit int.
    QTest::newRow("device") << "--device /dev/ttyUSB0 --seed 4294967295"
                            << "/dev/ttyUSB0" << 1.0 << false << false << 4294967295ll << 0ll << 1.0
                            << "";
}

void BoardOptionsTest::options() {
    QFETCH(QString, line);
    const ParsedOptions parsed = parseBoardOptions(words(line));
    QVERIFY2(parsed.options.has_value(), parsed.error.c_str());
    const BoardOptions& o = *parsed.options;
    QTEST(QString::fromStdString(o.device), "device");
    QTEST(o.rate, "rate");
    QTEST(o.stream, "stream");
    QTEST(o.unpaced, "unpaced");
    // Folds the optional into one number for the table. -1 cannot be mistaken for a real seed,
    // because the parser refuses negative ones.
    QTEST(o.seed ? qint64(*o.seed) : -1ll, "seed");
    QTEST(qint64(o.frames), "frames");
    QTEST(o.linger, "linger");
    QTEST(QString::fromStdString(o.logPath), "log");
}

// The second column is a piece of text that the error must contain, not the whole message. Wording
// may change around it, but the option, the offending word or the expected form has to stay in the
// message.
void BoardOptionsTest::mistakesAreNamed_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("named");

    QTest::newRow("unknown option") << "--speed 3"
                                    << "--speed";
    QTest::newRow("bare word") << "fast"
                               << "fast";
    QTest::newRow("missing value") << "--rate"
                                   << "--rate needs a value";
    QTest::newRow("rate zero") << "--rate 0"
                               << "--rate";
    QTest::newRow("rate not a number") << "--rate fast"
                                       << "fast";
    QTest::newRow("rate too high") << "--rate 5000"
                                   << "--rate";
    QTest::newRow("seed negative") << "--seed -1"
                                   << "--seed";
    // 2^32, one more than the largest seed in options_data; the two rows together pin the upper
    // limit.
    QTest::newRow("seed too big") << "--seed 4294967296"
                                  << "--seed";
    QTest::newRow("frames zero") << "--frames 0"
                                 << "--frames";
    QTest::newRow("frames fraction") << "--frames 2.5"
                                     << "--frames";
    QTest::newRow("linger negative") << "--linger -1"
                                     << "--linger";
    QTest::newRow("flag with a value") << "--stream=yes"
                                       << "--stream takes no value";
    QTest::newRow("rate and stream") << "--stream --rate 2"
                                     << "exclude";
    QTest::newRow("bad fault") << "--fault lost-n"
                               << "KIND[:N]@FRAME";
    // The equals sign is there, so this is a value that is empty, not a value that is missing as
    // in the "--rate" row. Both must be refused.
    QTest::newRow("empty device") << "--device="
                                  << "--device";
    QTest::newRow("vanish without a link") << "--vanish 3@1"
                                           << "--vanish needs --link";
    QTest::newRow("link to a device") << "--device /dev/ttyS0 --link /tmp/board"
                                      << "exclude";
    QTest::newRow("vanish without seconds") << "--link /tmp/b --vanish 3"
                                            << "FRAMES@SECONDS";
    QTest::newRow("vanish for negative seconds") << "--link /tmp/b --vanish 3@-1"
                                                 << "FRAMES@SECONDS";
    // One second over the limit of 3600 that the message has to mention.
    QTest::newRow("vanish for more than an hour") << "--link /tmp/b --vanish 3@3601"
                                                  << "3600";
    QTest::newRow("vanish no times") << "--link /tmp/b --vanish 3@1x0"
                                     << "FRAMES@SECONDSxTIMES";
    QTest::newRow("vanish after a fraction of a frame") << "--link /tmp/b --vanish 1.5@1"
                                                        << "\"1.5@1\"";
    QTest::newRow("empty link") << "--link="
                                << "--link needs a path";
}

void BoardOptionsTest::mistakesAreNamed() {
    QFETCH(QString, line);
    QFETCH(QString, named);
    const ParsedOptions parsed = parseBoardOptions(words(line));
    // A mistake yields neither options nor the help flag, so a caller can tell the three outcomes
    // apart. The test for missing options comes first because the error text only matters then.
    QVERIFY(!parsed.options.has_value());
    QVERIFY(!parsed.help);
    QVERIFY2(QString::fromStdString(parsed.error).contains(named), parsed.error.c_str());
}

void BoardOptionsTest::help_data() {
    QTest::addColumn<QString>("line");
    QTest::newRow("--help") << "--help";
    QTest::newRow("-h") << "-h";
    // Help wins over the valid option before it: help() expects no options at all, so the rate of
    // 3 is not handed on.
    QTest::newRow("after other options") << "--rate 3 --help";
}

void BoardOptionsTest::help() {
    QFETCH(QString, line);
    const ParsedOptions parsed = parseBoardOptions(words(line));
    QVERIFY(parsed.help);
    QVERIFY(!parsed.options.has_value());
    const std::string usage = boardUsage();
    // The names are searched for in the usage text one by one, and the missing one is printed on
    // failure. A new option or fault kind is checked here only once it is added to this list.
    for (const char* option :
         {"--device", "--rate", "--stream", "--unpaced", "--seed", "--frames", "--linger", "--log",
          "--fault", "lost-n", "lost-sep", "extra-sep", "garbage", "long-value"})
        QVERIFY2(usage.find(option) != std::string::npos, option);
}

// The argument column shows what a text without ":N" stands for: 0 for lost-n, which takes none, 1
// for a lost separator and 16 for the garbage length. Value numbers are still counted from 1 here;
// they become bit positions only in the plan.
void BoardOptionsTest::faults_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<FaultKind>("kind");
    QTest::addColumn<qint64>("frame");
    QTest::addColumn<int>("argument");

    QTest::newRow("lost N") << "lost-n@3" << FaultKind::LostStart << 3ll << 0;
    QTest::newRow("lost separator, default value")
        << "lost-sep@1" << FaultKind::LostSeparator << 1ll << 1;
    QTest::newRow("lost separator after value 8")
        << "lost-sep:8@12" << FaultKind::LostSeparator << 12ll << 8;
    QTest::newRow("extra separator") << "extra-sep:4@2" << FaultKind::ExtraSeparator << 2ll << 4;
    QTest::newRow("garbage, default length") << "garbage@5" << FaultKind::Garbage << 5ll << 16;
    QTest::newRow("garbage of 100 bytes") << "garbage:100@5" << FaultKind::Garbage << 5ll << 100;
    QTest::newRow("long value") << "long-value:2@7" << FaultKind::LongValue << 7ll << 2;
}

void BoardOptionsTest::faults() {
    QFETCH(QString, text);
    std::string error;
    const std::optional<Fault> fault = Fault::parse(text.toStdString(), error);
    // The fault is dereferenced below, so a failed parse has to end the test here, with the
    // parser's own message.
    QVERIFY2(fault.has_value(), error.c_str());
    QTEST(fault->kind, "kind");
    QTEST(qint64(fault->frame), "frame");
    QTEST(fault->argument, "argument");
}

// The rows sit on the edges of the ranges: value numbers run from 1 to 8, so 0 and 9 are refused,
// garbage runs from 1 to 4096 bytes, and frames are counted from 1.
void BoardOptionsTest::faultMistakes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");

    QTest::newRow("no frame") << "lost-n"
                              << "KIND[:N]@FRAME";
    QTest::newRow("frame zero") << "lost-n@0"
                                << "frame";
    QTest::newRow("frame not a number") << "lost-n@x"
                                        << "frame";
    QTest::newRow("unknown kind") << "lost-x@1"
                                  << "unknown fault";
    QTest::newRow("value 0") << "lost-sep:0@1"
                             << "from 1 to 8";
    QTest::newRow("value 9") << "extra-sep:9@1"
                             << "from 1 to 8";
    QTest::newRow("no garbage") << "garbage:0@1"
                                << "from 1 to 4096";
    QTest::newRow("N not a number") << "long-value:two@1"
                                    << "whole number";
    QTest::newRow("lost N takes no argument") << "lost-n:2@1"
                                              << "takes no :N";
}

void BoardOptionsTest::faultMistakes() {
    QFETCH(QString, text);
    QFETCH(QString, named);
    std::string error;
    QVERIFY(!Fault::parse(text.toStdString(), error).has_value());
    QVERIFY2(QString::fromStdString(error).contains(named), error.c_str());
}

// Several faults aimed at one frame are merged into a single FrameFaults, while frames without a
// fault get an empty one. Frames 1 and 3 are asked for because they lie beside the damaged frames
// 2 and 4, which would show a frame number off by one.
void BoardOptionsTest::faultPlanGathersAFramesFaults() {
    const ParsedOptions parsed =
        parseBoardOptions(words("--fault lost-n@2 --fault lost-sep:3@2 --fault extra-sep:8@2 "
                                "--fault garbage:5@2 --fault garbage:7@2 --fault long-value@4"));
    QVERIFY2(parsed.options.has_value(), parsed.error.c_str());
    const FaultPlan& plan = parsed.options->faults;
    QVERIFY(!plan.forFrame(1).any());
    QVERIFY(!plan.forFrame(3).any());

    // Value numbers in the text start at 1 and the bits at 0, so lost-sep:3 sets bit 2 and
    // extra-sep:8 sets bit 7. Garbage for the same frame adds up: 5 + 7 = 12 bytes.
    FrameFaults second;
    second.lostStart = true;
    second.lostSeparator.set(2);
    second.extraSeparator.set(7);
    second.garbageBytes = 12;
    QCOMPARE(plan.forFrame(2), second);

    // long-value@4 names no value, so it means the first one, which is bit 0.
    FrameFaults fourth;
    fourth.longValue.set(0);
    QCOMPARE(plan.forFrame(4), fourth);
}

void BoardOptionsTest::vanishings_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("link");
    // frames, seconds and times of each vanishing, in order.
    QTest::addColumn<QList<double>>("vanishings");
    // Without a link or a vanishing both results are empty. An empty command line is valid, so the
    // parse must still succeed.
    QTest::newRow("none") << ""
                          << "" << QList<double>();
    QTest::newRow("a link alone") << "--link /tmp/board"
                                  << "/tmp/board" << QList<double>();
    // The times part may be left out and then counts as 1, hence the third number.
    QTest::newRow("once") << "--link=/tmp/b --vanish 5@3"
                          << "/tmp/b" << QList<double>{5, 3, 1};
    // Zero frames and zero seconds are both allowed; only zero times is refused, as
    // mistakesAreNamed_data shows.
    QTest::newRow("at once, back at once, a hundred times") << "--link /tmp/b --vanish 0@0x100"
                                                            << "/tmp/b" << QList<double>{0, 0, 100};
    QTest::newRow("two, in order") << "--link /tmp/b --vanish 5@3 --vanish=2@30.5x2"
                                   << "/tmp/b" << QList<double>{5, 3, 1, 2, 30.5, 2};
}

void BoardOptionsTest::vanishings() {
    QFETCH(QString, line);
    QFETCH(QString, link);
    QFETCH(QList<double>, vanishings);
    const ParsedOptions parsed = parseBoardOptions(words(line));
    QVERIFY2(parsed.options.has_value(), parsed.error.c_str());
    QCOMPARE(QString::fromStdString(parsed.options->linkPath), link);
    // Flattens the vanishings into one list with three numbers each, so a single comparison covers
    // their count, their order and every field. Two vanishings give six numbers, as in the last
    // row.
    QList<double> found;
    for (const Vanishing& v : parsed.options->vanishings)
        found << double(v.frames) << v.seconds << double(v.times);
    QCOMPARE(found, vanishings);
}

// At the default speed the line carries 960 characters a second, so each one takes 1/960 s, about
// 1.04 ms. The test walks through one character, the wait for the next and a late wake-up.
void BoardOptionsTest::pacerHoldsTheLineSpeed() {
    LinePacer pacer;
    // Starts the line's clock at 100.0, where the first character is due at once; that is why the
    // allowance is 1 and not 0.
    pacer.resume(100.0);
    QCOMPARE(pacer.allowance(100.0), int64_t(1));
    pacer.sent(1);
    QCOMPARE(pacer.allowance(100.0), int64_t(0));
    QVERIFY(std::abs(pacer.wait(100.0) - 1.0 / 960.0) < 1e-9);
    // Half a second after the next character was due, 480 more have come due with it.
    const double later = 100.5 + 1.0 / 960.0 + 0.0005;
    // The next character was due at 100 + 1/960. Half a second later 0.5 * 960 = 480 more are due,
    // which makes 481. The extra 0.0005 s is about half a character's time, so rounding cannot tip
    // the count either way.
    QCOMPARE(pacer.allowance(later), int64_t(481));
    pacer.sent(481);
    QCOMPARE(pacer.allowance(later), int64_t(0));
    QCOMPARE(LinePacer::lineTime(960), 1.0);
}

// Time in which nothing was sent must not pile up as a credit. Ten characters keep the line busy
// until about 10.01; without the second resume, the gap up to 50.0 would be worth more than 38000
// characters at once.
void BoardOptionsTest::idleLineSavesNoBurst() {
    LinePacer pacer;
    pacer.resume(10.0);
    pacer.sent(10);
    pacer.resume(50.0);
    QCOMPARE(pacer.allowance(50.0), int64_t(1));
    // Resuming while still busy keeps the earlier characters' time.
    pacer.sent(96);
    // 96 characters take 96/960 = 0.1 s, so the line is busy until 50.1. Resuming at 50.05 must
    // not pull that forward: nothing may be sent yet and 0.05 s remain to wait.
    pacer.resume(50.05);
    QCOMPARE(pacer.allowance(50.05), int64_t(0));
    QVERIFY(std::abs(pacer.wait(50.05) - 0.05) < 1e-9);
}

// A speed of 0 switches pacing off: even after a million characters the allowance stays huge and
// the wait is 0.
void BoardOptionsTest::unpacedLineTakesEverything() {
    LinePacer pacer(0.0);
    pacer.resume(1.0);
    pacer.sent(1000000);
    // The shift binds tighter than the comparison, so this asks for more than 2^40 characters. The
    // left operand is int64_t because shifting a 32-bit int by 40 would be undefined.
    QVERIFY(pacer.allowance(1.0) > int64_t(1) << 40);
    QCOMPARE(pacer.wait(1.0), 0.0);
}

// No application object is created, as nothing here needs an event loop. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(BoardOptionsTest)
#include "board_options_test.moc"
