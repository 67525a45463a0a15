/*
 * Turns date-times and stored values into text, and reads stored date-times back. For display, the
 * locale's own formats are adjusted and then applied; for storage, a fixed layout is written that
 * no locale affects. storedDateTimeText joins the two: it parses the stored form and formats the
 * result for the grid, falling back to the raw text when parsing fails.
 */
#include "store/RecordText.h"

#include <QRegularExpression>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

// The locale's long time form with its time-zone fields (unquoted runs of 't') taken
// out, so the grid shows the station's wall-clock time and nothing more.
QString timeWithSeconds(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    for (const QChar c : format) {
        // A doubled quote, which stands for a literal one, flips the flag twice and so leaves it
        // as it was.
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't')
            kept += c;
    }
    // Dropping the zone from "h:mm:ss AP t" leaves a blank at the end.
    return kept.trimmed();
}

// The locale's short date form with the year in four digits, as the general date form of
// the platform shows it: "M/d/yy" becomes "M/d/yyyy".
QString dateWithFullYear(const QLocale& locale) {
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    QString widened;
    bool quoted = false;
    for (qsizetype at = 0; at < format.size(); ++at) {
        const QChar c = format[at];
        if (c == u'\'')
            quoted = !quoted;
        // A run of exactly two is widened, other lengths pass through. The index stops on the
        // run's last letter because the loop adds one more.
        if (!quoted && c == u'y') {
            qsizetype run = 1;
            while (at + run < format.size() && format[at + run] == u'y')
                ++run;
            widened += run == 2 ? QStringLiteral("yyyy") : QString(run, u'y');
            at += run - 1;
            continue;
        }
        widened += c;
    }
    return widened;
}

QString offsetText(int seconds) {
    // The sign comes from the seconds, since the hours can lose it: -1800 gives 0 hours and 30
    // minutes, hence "-00:30".
    const QChar sign = seconds < 0 ? u'-' : u'+';
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(sign)
        .arg(minutes / 60, 2, 10, QChar(u'0'))
        .arg(minutes % 60, 2, 10, QChar(u'0'));
}

} // namespace

QString dateTimeText(const QDateTime& moment, const QLocale& locale) {
    return locale.toString(moment.date(), dateWithFullYear(locale)) + u' ' +
           locale.toString(moment.time(), timeWithSeconds(locale));
}

QString storedDateTime(const QDateTime& moment) {
    // Written digit by digit: this runs with every record, and the general formatter
    // costs more than the rest of the record's text together.
    const QDate day = moment.date();
    const QTime time = moment.time();
    const int offset = moment.offsetFromUtc();
    int year = 0;
    int month = 0;
    int dayOfMonth = 0;
    day.getDate(&year, &month, &dayOfMonth);
    // Such a year does not fit the four places written below, so the general formatter takes it.
    if (year < 0 || year > 9999)
        return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + offsetText(offset);
    const int offsetMinutes = std::abs(offset) / 60;
    // Ten characters for the date, one blank, eight for the time and six for the offset.
    std::array<char16_t, 25> text{};
    qsizetype at = 0;
    const auto put = [&](int value, int digits) {
        // Filled from the last digit backwards, which pads with zeros: put(7, 2) writes the 7,
        // then a 0 before it.
        for (int place = digits - 1; place >= 0; --place) {
            text[size_t(at + place)] = char16_t(u'0' + value % 10);
            value /= 10;
        }
        at += digits;
    };
    const auto mark = [&](char16_t c) { text[size_t(at++)] = c; };
    put(year, 4);
    mark(u'-');
    put(month, 2);
    mark(u'-');
    put(dayOfMonth, 2);
    mark(u' ');
    put(time.hour(), 2);
    mark(u':');
    put(time.minute(), 2);
    mark(u':');
    put(time.second(), 2);
    mark(offset < 0 ? u'-' : u'+');
    put(offsetMinutes / 60, 2);
    mark(u':');
    put(offsetMinutes % 60, 2);
    return QString(reinterpret_cast<const QChar*>(text.data()), at);
}

QDateTime parseStoredDateTime(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d\d:\d\d$)"));
    // The pattern settles the shape, fromString the ranges: month 13 passes here and comes out
    // invalid below.
    if (!form.match(text).hasMatch())
        return {};
    return QDateTime::fromString(text, Qt::ISODate);
}

QString numberText(double number) {
    QString text = QString::number(number, 'f', QLocale::FloatingPointShortest);
    // The shortest form of 23.0 is "23", so the decimal is added here; infinities and NaN stay as
    // they are.
    if (std::isfinite(number) && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

QString storedText(const sqlite::Value& value) {
    if (const auto* number = std::get_if<double>(&value))
        return numberText(*number);
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return QString::number(*integer);
    if (const auto* text = std::get_if<QString>(&value))
        return *text;
    return {};
}

QString storedReadingText(const sqlite::Value& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return QString::number(*integer) + QStringLiteral(".0");
    return storedText(value);
}

QString storedDateTimeText(const sqlite::Value& value, const QLocale& locale) {
    const QString text = storedText(value);
    const QDateTime moment = parseStoredDateTime(text);
    return moment.isValid() ? dateTimeText(moment, locale) : text;
}
