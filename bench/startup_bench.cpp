// Start-up of the station to its window shown, on stores of 0 to 10,000,000 records:
// the time and the peak memory of a fresh process per run.
//
//   build/bench/startup_bench [--runs R] [N ...]      (default: 0 100000 1000000 10000000)
//
// The fixture stores are built once, in one transaction each, and kept in the build
// folder (bench/fixtures/; the 10,000,000 one takes about a gigabyte). Each run starts
// this program again as a child that does what the station's main does, on the virtual
// display, on the serial port of the platform (left closed): it builds Form1 on the
// fixture, runs Form_Load, shows the window and runs events until the records grid has
// been painted, its first rows read from the store. The time runs from the moment the
// child is started to the moment it reports the grid painted; the peak memory is the
// child's maximum resident set. The fixtures are read from the page cache after the
// first run: these are warm start-ups.

#include "app/Form1.h"
#include "bench/BenchSupport.h"
#include "link/QtSerialPort.h"
#include "station/Station.h"
#include "widgets/FlexGrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStyleFactory>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* childFlag = "--child";

// Notes the first paint of a widget.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget)
        : QObject(widget) {
        widget->installEventFilter(this);
    }
    bool painted() const { return painted_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted_ = true;
        return QObject::eventFilter(watched, event);
    }

private:
    bool painted_ = false;
};

// The child: the station's start-up on the store. Prints the milliseconds from its own
// start to each stage, or the reason it could not finish.
int runChild(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    const QString store = QString::fromLocal8Bit(argv[2]);
    const int records = std::atoi(argv[3]);

    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const qint64 appReady = clock.elapsed();

    QtSerialPort port;
    Station station(port, store);
    Form1 window(station);
    const qint64 built = clock.elapsed();
    window.Form_Load();
    const qint64 loaded = clock.elapsed();

    const PaintWatch grid(window.fg->drawingArea());
    window.show();
    QElapsedTimer patience;
    patience.start();
    while (!(grid.painted() && window.windowHandle()->isExposed())) {
        if (patience.elapsed() > 120000) {
            std::printf("failed the records grid was never painted\n");
            return 1;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const qint64 shown = clock.elapsed();

    if (window.fg->Rows() != records + 2 ||
        (records > 0 && window.fg->TextMatrix(1, 0) != QLatin1String("1"))) {
        std::printf("failed the grid shows %d rows for %d records\n", window.fg->Rows(), records);
        return 1;
    }
    std::printf("shown %lld %lld %lld %lld\n", static_cast<long long>(appReady),
                static_cast<long long>(built), static_cast<long long>(loaded),
                static_cast<long long>(shown));
    std::fflush(stdout);
    return 0;
}

struct Run {
    double toShownMs = 0; // from spawn to the grid painted, seen by the parent
    double appMs = 0;     // in the child: the application object made
    double builtMs = 0;   // Form1 built
    double loadedMs = 0;  // Form_Load done
    double shownMs = 0;   // the window shown and the grid painted
    double peakBytes = 0; // the child's maximum resident set
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Starts a child on the store and waits for it; throws with the reason it failed.
Run runOnce(const std::string& self, const QString& store, long long records) {
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("no pipe for the child");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);

    const std::string storeArg = store.toStdString();
    const std::string recordsArg = std::to_string(records);
    std::vector<char*> args{const_cast<char*>(self.c_str()), const_cast<char*>(childFlag),
                            const_cast<char*>(storeArg.c_str()),
                            const_cast<char*>(recordsArg.c_str()), nullptr};
    QElapsedTimer clock;
    clock.start();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error("the child could not be started");
    }

    Run run;
    FILE* report = fdopen(out[0], "r");
    char line[256] = {};
    const bool reported = std::fgets(line, sizeof line, report) != nullptr;
    run.toShownMs = double(clock.nsecsElapsed()) / 1e6;
    std::fclose(report);

    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    long long app = 0, built = 0, loaded = 0, shown = 0;
    if (!reported ||
        std::sscanf(line, "shown %lld %lld %lld %lld", &app, &built, &loaded, &shown) != 4 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string("the child failed: ") + line);
    run.appMs = double(app);
    run.builtMs = double(built);
    run.loadedMs = double(loaded);
    run.shownMs = double(shown);
    run.peakBytes = double(usage.ru_maxrss) * 1024; // ru_maxrss is in kilobytes
    return run;
}

struct Summary {
    long long records = 0;
    double toShownMs = 0;
    double peakBytes = 0;
};

Summary measure(const std::string& self, long long records, int runs) {
    const bool cached = QFile::exists(fixturePath(records));
    QElapsedTimer building;
    building.start();
    const QString store = fixtureStore(records);
    if (!cached)
        std::printf("# built the fixture of %lld records in %.1f s\n", records,
                    double(building.elapsed()) / 1000);

    runOnce(self, store, records); // the first run brings the file into the page cache
    std::vector<Run> measured;
    for (int i = 0; i < runs; ++i)
        measured.push_back(runOnce(self, store, records));
    auto column = [&](double Run::*field) {
        std::vector<double> values;
        for (const Run& run : measured)
            values.push_back(run.*field);
        return median(values);
    };
    const Summary summary{records, column(&Run::toShownMs), column(&Run::peakBytes)};
    std::printf("%10lld  %9.1f  %9.1f  %9.1f  %9.1f  %9.1f  %9.2f\n", records, summary.toShownMs,
                column(&Run::appMs), column(&Run::builtMs), column(&Run::loadedMs),
                column(&Run::shownMs), summary.peakBytes / (1024 * 1024));
    std::fflush(stdout);
    return summary;
}

int runParent(int argc, char** argv) {
    int runs = 5;
    std::vector<long long> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            sizes.push_back(std::atoll(argv[i]));
    }
    if (sizes.empty())
        sizes = {0, 100000, 1000000, 10000000};
    sizes.push_back(0); // every figure is compared with the empty store's
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());

    const std::string self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).toStdString();
    std::printf("# fixtures on %s; median of %d runs after one to warm the page cache\n",
                qPrintable(fileSystemOf(fixtureStore(0))), runs);
    std::printf("#  records  to shown   app made   built      loaded     shown      peak MiB\n");
    std::printf("#           (ms, from spawn)  (ms, from the child's start)\n");
    std::vector<Summary> summaries;
    try {
        for (const long long records : sizes)
            summaries.push_back(measure(self, records, runs));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "startup_bench: %s\n", failure.what());
        return 1;
    }

    // The targets: at 1,000,000 records within twice the empty store's time; at most 16
    // bytes of memory per stored record.
    const Summary& empty = summaries.front();
    bool met = true;
    for (const Summary& s : summaries) {
        if (s.records == 0)
            continue;
        const double ratio = s.toShownMs / empty.toShownMs;
        const double perRecord = (s.peakBytes - empty.peakBytes) / double(s.records);
        const bool timeMet = s.records != 1000000 || ratio <= 2;
        const bool memoryMet = perRecord <= 16;
        met = met && timeMet && memoryMet;
        std::printf("%10lld records: %.2f x the empty store's time%s, %.2f bytes per stored "
                    "record%s\n",
                    s.records, ratio, timeMet ? "" : " (TARGET MISSED)", perRecord,
                    memoryMet ? "" : " (TARGET MISSED)");
    }
    std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == childFlag) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return runChild(argc, argv);
    }
    // The fixtures are built with Qt's core only; no display is needed here.
    return runParent(argc, argv);
}
