#pragma once

// The one QApplication of a fuzz run, on the offscreen platform, created by
// LLVMFuzzerInitialize before the first input. It lives until the process ends.
void startFuzzApplication(const char* programName);
