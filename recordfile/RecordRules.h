#pragma once

#include "recordfile/RecordReader.h"
#include "recordfile/StoredTime.h"

#include <QString>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

// What a record's fields must hold, one rule for the whole tool: import refuses a row that
// breaks it, with the row's line, and check reports a stored record that does.
namespace recordrules {

// A serial number is the text of its decimal digits, 1 to this (as the station writes it),
// or an integer in that range (as other programs may have stored it).
inline constexpr std::int64_t highestSerial = std::numeric_limits<std::int64_t>::max();
std::optional<std::int64_t> serialNumber(std::string_view digits);
std::optional<std::int64_t> serialNumber(const FieldView& field);
// What a serial number must be, for messages.
QString serialRule();

// A time is in the stored form (StoredTime), which it reads back as exactly.
bool storedForm(const StoredTime& time);

// A temperature is a finite number: SQLite keeps "not a number" as no value at all, and
// an infinity makes every sum and mean over the channel one too.
bool temperature(double value);

// A text from a field as messages show it: in double quotes, its first 40 characters,
// with control characters written as escapes (\0, \t, \n, \r, \x1b, and \\ for a
// backslash), so that a NUL or a line break in a field neither cuts the message short nor
// breaks it across lines.
QString quoted(std::string_view text);

} // namespace recordrules
