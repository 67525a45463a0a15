#include "protocol/NumericValue.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace {

// Walks the text, stepping over the characters that the number may be spread across.
class Cursor {
public:
    explicit Cursor(QStringView text)
        : text_(text) {}

    char16_t peek() {
        while (pos_ < text_.size() && isIgnored(text_[pos_].unicode()))
            ++pos_;
        return pos_ < text_.size() ? text_[pos_].unicode() : u'\0';
    }
    void advance() { ++pos_; }

private:
    static bool isIgnored(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; }

    QStringView text_;
    qsizetype pos_ = 0;
};

bool isDecimalDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

int digitValue(char16_t c, int radix) {
    int value = radix;
    if (c >= u'0' && c <= u'9')
        value = c - u'0';
    else if (c >= u'a' && c <= u'f')
        value = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        value = c - u'A' + 10;
    return value < radix ? value : -1;
}

double radixValue(Cursor& in, int radix) {
    double value = 0;
    for (int digit = digitValue(in.peek(), radix); digit >= 0;
         digit = digitValue(in.peek(), radix)) {
        value = value * radix + digit;
        in.advance();
    }
    return value;
}

// Decimal numbers are gathered as significant digits and a power of ten, then converted
// in one correctly rounded step. Beyond the digits that can decide the rounding of a
// double, a dropped non-zero digit is kept as one extra 1 so ties still round right.
class DecimalDigits {
public:
    void addDigit(char16_t c, bool afterPoint) {
        seenDigit_ = true;
        if (count_ == 0 && c == u'0') {
            if (afterPoint)
                --exponent_;
            return;
        }
        if (count_ < maxDigits) {
            digits_[size_t(count_++)] = char(c);
            if (afterPoint)
                --exponent_;
            return;
        }
        dropped_ = dropped_ || c != u'0';
        if (!afterPoint)
            ++exponent_;
    }
    void addExponent(int64_t exponent) { exponent_ += exponent; }
    bool seenDigit() const { return seenDigit_; }

    double value(bool negative) {
        if (count_ == 0)
            return 0;
        // The number lies between 10^(order - 1) and 10^order.
        const int64_t order = count_ + exponent_;
        int length = count_;
        int64_t exponent = exponent_;
        if (dropped_) {
            digits_[size_t(length++)] = '1';
            --exponent;
        }
        // Far outside the range of a double either way; keeps the exponent text short.
        exponent = std::clamp<int64_t>(exponent, -100000, 100000);
        digits_[size_t(length++)] = 'e';
        const auto written =
            std::to_chars(digits_.data() + length, digits_.data() + digits_.size(), exponent);
        double magnitude = 0;
        const auto parsed = std::from_chars(digits_.data(), written.ptr, magnitude);
        if (parsed.ec == std::errc::result_out_of_range)
            magnitude = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (magnitude == 0)
            return 0;
        return negative ? -magnitude : magnitude;
    }

private:
    static constexpr int maxDigits = 780;

    std::array<char, maxDigits + 16> digits_; // each place is written before it is read
    int count_ = 0;
    int64_t exponent_ = 0;
    bool seenDigit_ = false;
    bool dropped_ = false;
};

int64_t exponentPart(Cursor& in) {
    bool negative = false;
    if (in.peek() == u'+' || in.peek() == u'-') {
        negative = in.peek() == u'-';
        in.advance();
    }
    // Saturates well beyond any exponent a double can take.
    constexpr int64_t limit = 1'000'000;
    int64_t exponent = 0;
    while (isDecimalDigit(in.peek())) {
        exponent = std::min(limit, exponent * 10 + (in.peek() - u'0'));
        in.advance();
    }
    return negative ? -exponent : exponent;
}

double decimalValue(Cursor& in) {
    bool negative = false;
    if (in.peek() == u'+' || in.peek() == u'-') {
        negative = in.peek() == u'-';
        in.advance();
    }
    DecimalDigits number;
    bool afterPoint = false;
    for (char16_t c = in.peek();; c = in.peek()) {
        if (isDecimalDigit(c))
            number.addDigit(c, afterPoint);
        else if (c == u'.' && !afterPoint)
            afterPoint = true;
        else
            break;
        in.advance();
    }
    if (!number.seenDigit())
        return 0;
    const char16_t marker = in.peek();
    if (marker == u'E' || marker == u'e' || marker == u'D' || marker == u'd') {
        in.advance();
        number.addExponent(exponentPart(in));
    }
    return number.value(negative);
}

} // namespace

double numericValue(QStringView text) {
    Cursor in(text);
    if (in.peek() != u'&')
        return decimalValue(in);
    in.advance();
    const char16_t prefix = in.peek();
    if (prefix == u'H' || prefix == u'h') {
        in.advance();
        return radixValue(in, 16);
    }
    if (prefix == u'O' || prefix == u'o') {
        in.advance();
        return radixValue(in, 8);
    }
    return 0;
}
