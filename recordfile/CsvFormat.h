#pragma once

#include <string>
#include <string_view>

// RFC 4180: fields separated by commas, records ended by CR LF, a field quoted (with its
// quotes doubled) when it holds a comma, a quote, CR or LF.

void appendCsvField(std::string& line, std::string_view field);
// A number in its shortest text that reads back as the same double: 23.5, -4, 0.1.
void appendShortestNumber(std::string& line, double number);
