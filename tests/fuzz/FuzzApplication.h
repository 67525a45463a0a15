#pragma once

#include <memory>

// What every fuzz run's application takes from its environment: the offscreen platform,
// and the system's fonts unless a font folder is named.
void prepareFuzzEnvironment();

// The one application object of a fuzz run, created by LLVMFuzzerInitialize before the
// first input: a QCoreApplication for the targets that need an event loop and no widgets,
// a QApplication for the window. It lives until the process ends.
template <class Application> void startFuzzApplication(const char* programName) {
    prepareFuzzEnvironment();
    // The application keeps references to its arguments. It gets a list of its own, so it
    // never sees or removes the fuzzer's options.
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(programName), nullptr};
    static const auto application = std::make_unique<Application>(argc, argv);
}
