/*
 * Judges single values of a record and words the rule and the offending text for messages. The
 * functions keep no state. A serial field held as text goes through the digit parser, one held as
 * an integer is only checked against the lower bound, and a time is judged by writing it out and
 * parsing it again.
 */
#include "recordfile/RecordRules.h"

#include <cmath>

namespace recordrules {

std::optional<std::int64_t> serialNumber(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::int64_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined. After 922337203685477580
        // a last digit of 7 still passes and gives the highest value, while 8 is refused.
        if (number > (highestSerial - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    // Leading zeros are accepted, so "007" gives 7, but "000" ends at 0 and is refused here.
    return number >= 1 ? std::optional(number) : std::nullopt;
}

std::optional<std::int64_t> serialNumber(const FieldView& field) {
    if (field.type == sqlite::Statement::Type::Integer)
        return field.integer >= 1 ? std::optional(field.integer) : std::nullopt;
    if (field.type != sqlite::Statement::Type::Text)
        return std::nullopt;
    return serialNumber(field.text);
}

QString serialRule() {
    return QStringLiteral("a whole number from 1 to %1").arg(highestSerial);
}

bool storedForm(const StoredTime& time) {
    const std::optional<StoredTime> read = parseStoredTime(time.storedText());
    // An offset of 3630 seconds is written as +01:00 and comes back as 3600, so such a time fails.
    return read && read->utc() == time.utc() && read->offsetSeconds == time.offsetSeconds;
}

bool temperature(double value) {
    return std::isfinite(value);
}

QString quoted(std::string_view text) {
    constexpr std::size_t shownBytes = 40;
    const std::string_view head = text.substr(0, shownBytes);
    QString value;
    std::size_t plainFrom = 0;
    // Plain bytes are decoded a whole run at a time, because bytes from 0x80 up count as plain and
    // a UTF-8 character of several bytes must reach fromUtf8 in one piece.
    const auto flushPlain = [&](std::size_t upTo) {
        value += QString::fromUtf8(head.data() + plainFrom, qsizetype(upTo - plainFrom));
    };
    for (std::size_t at = 0; at < head.size(); ++at) {
        const auto c = static_cast<unsigned char>(head[at]);
        if (c >= 0x20 && c != 0x7f && c != '\\')
            continue;
        flushPlain(at);
        plainFrom = at + 1;
        switch (c) {
        case '\\':
            value += QStringLiteral("\\\\");
            break;
        case '\0':
            value += QStringLiteral("\\0");
            break;
        case '\t':
            value += QStringLiteral("\\t");
            break;
        case '\n':
            value += QStringLiteral("\\n");
            break;
        case '\r':
            value += QStringLiteral("\\r");
            break;
        default:
            value += QStringLiteral("\\x%1").arg(int(c), 2, 16, QChar(u'0'));
        }
    }
    flushPlain(head.size());
    if (text.size() > shownBytes)
        value += QStringLiteral("...");
    return u'"' + value + u'"';
}

} // namespace recordrules
