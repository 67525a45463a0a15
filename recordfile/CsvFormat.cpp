/*
 * Appends fields and numbers to a CSV line the caller is building.
 */
#include "recordfile/CsvFormat.h"

#include <charconv>

void appendCsvField(std::string& line, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        line.append(field);
        return;
    }
    line.push_back('"');
    for (const char c : field) {
        if (c == '"')
            line.push_back('"');
        line.push_back(c);
    }
    line.push_back('"');
}

void appendShortestNumber(std::string& line, double number) {
    // Room enough for any double: the longest shortest form, such as -2.2250738585072014e-308,
    // takes 24 characters.
    char text[32];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, number);
    line.append(text, result.ptr);
}
