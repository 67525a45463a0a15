#include "records/RecordText.h"

#include <QRegularExpression>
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
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't')
            kept += c;
    }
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
    return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           offsetText(moment.offsetFromUtc());
}

QDateTime parseStoredDateTime(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d\d:\d\d$)"));
    if (!form.match(text).hasMatch())
        return {};
    return QDateTime::fromString(text, Qt::ISODate);
}

QString numberText(double number) {
    QString text = QString::number(number, 'f', QLocale::FloatingPointShortest);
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
