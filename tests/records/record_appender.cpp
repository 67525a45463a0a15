// Logs frames into the record file named on the command line until it is killed, and
// prints each serial number once logFrame has returned, that is once the record is
// acknowledged as stored.
#include "records/FlexGrid.h"
#include "records/RecordLog.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_appender STORE\n");
        return 2;
    }
    QWidget window;
    RecordLog::Controls controls;
    controls.fg = new FlexGrid(&window);
    controls.totalrec = new QLabel(&window);
    for (auto& label : controls.Label1)
        label = new QLabel(QStringLiteral("  23.5"), &window);
    RecordLog log(controls, QString::fromLocal8Bit(argv[1]));
    try {
        log.setFlex();
        log.fillGrid();
        for (;;) {
            log.logFrame();
            std::printf("%d\n", controls.fg->Rows() - 2);
            std::fflush(stdout);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
