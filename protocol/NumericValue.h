#pragma once

#include <QStringView>

// The number at the start of a text, as the reading displays and records are read.
// Blanks, tabs and line feeds are ignored wherever they stand. A decimal number is an
// optional sign, digits with at most one ".", and an optional exponent (E or D, optional
// sign, digits); "&H" and "&O" introduce hexadecimal and octal digits instead. Reading
// stops at the first character that cannot continue the number; a text without a number
// at its start gives 0. A number beyond the range of a double gives an infinity of its
// sign, one below the smallest gives 0. Allocates nothing.
double numericValue(QStringView text);
