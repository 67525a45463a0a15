#pragma once

#include "recordfile/Failures.h"

#include <QString>
#include <cstdio>
#include <memory>
#include <string_view>

class PartFile;

// Where an export goes: standard output, a device or FIFO written into as it is
// (OutputTarget), or a file that appears under its name only once it is complete
// (PartFile), so that a failed or cancelled export never leaves half a file behind.
class OutputFile {
public:
    static OutputFile standardOutput();
    // The name "-" is standard output. Throws WriteFailure when the file cannot be started.
    static OutputFile create(const QString& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile(); // nothing is left unless commit() was reached

    void write(std::string_view bytes);
    // Flushes (and for a file, syncs and moves it to its name). Throws WriteFailure.
    void commit();

    // The name as shown in messages: the path, or "standard output".
    QString shownName() const;

private:
    OutputFile(std::FILE* stream, QString path, std::unique_ptr<PartFile> part);
    [[noreturn]] void fail(int error) const;

    std::FILE* stream_ = nullptr;
    QString path_;                   // empty for standard output
    std::unique_ptr<PartFile> part_; // none for standard output, a device or a FIFO
};
