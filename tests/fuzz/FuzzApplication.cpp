#include "FuzzApplication.h"

#include <QApplication>
#include <memory>

void startFuzzApplication(const char* programName) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR"))
        qputenv("QT_QPA_FONTDIR", "/usr/share/fonts/truetype");
    // QApplication keeps references to its arguments. It gets a list of its own, so it
    // never sees or removes the fuzzer's options.
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(programName), nullptr};
    static const auto application = std::make_unique<QApplication>(argc, argv);
}
