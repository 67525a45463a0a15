#pragma once

#include <QString>
#include <stdexcept>

// Failures of the work on a record file that are not the record file's own (those are
// StoreFailure), each with a message that names the file and the reason.

// An output file (a CSV, a workbook, a backup) cannot be written.
class WriteFailure : public std::runtime_error {
public:
    explicit WriteFailure(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// An input file (a CSV to import) cannot be read or is not in a form that can be read.
class InputFailure : public std::runtime_error {
public:
    explicit InputFailure(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};
