#pragma once

#include "recordfile/Failures.h"

#include <QString>
#include <cstdio>
#include <string_view>

// Where an export goes: standard output, or a new file that appears under its name only
// once it is complete (it is written beside it under a temporary name first), so that a
// failed or cancelled export never leaves half a file behind.
class OutputFile {
public:
    static OutputFile standardOutput();
    // Throws WriteFailure when the temporary file cannot be created.
    static OutputFile create(const QString& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile(); // removes the temporary file unless commit() was reached

    void write(std::string_view bytes);
    // Flushes (and for a file, syncs and moves it to its name). Throws WriteFailure.
    void commit();

    // The name as shown in messages: the path, or "standard output".
    QString shownName() const;

private:
    OutputFile(std::FILE* stream, QString path, QString partPath);
    [[noreturn]] void fail(int error) const;

    std::FILE* stream_ = nullptr;
    QString path_;     // empty for standard output
    QString partPath_; // the temporary file while it is written
    bool committed_ = false;
};

// The name a file is written under until it is complete: beside it, hidden.
QString partPathFor(const QString& path);
