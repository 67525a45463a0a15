/*
 * Passes reports on to the operator: policy_ decides whether a failure or a recovery is told, and
 * show() keeps the text for its source and hands it to the sink, or to standard error when none is
 * set. Notices and fatal reports are shown whatever the policy answers.
 */
#include "model/StationReports.h"

#include <cstdio>

void StationReports::report(Source source, const QString& message) {
    if (policy_.report(source))
        show(source, ReportSink::Kind::Failure, message);
}

void StationReports::reportStreak(Source source, const QString& message) {
    if (policy_.reportStreak(source))
        show(source, ReportSink::Kind::Failure, message);
}

void StationReports::recovered(Source source, const QString& news) {
    // The policy is asked first so that it hears of the recovery even when there is no news to
    // show; with the tests swapped, an empty text would skip that call.
    if (policy_.recovered(source) && !news.isEmpty())
        show(source, ReportSink::Kind::News, news);
}

void StationReports::notice(Source source, const QString& message) {
    show(source, ReportSink::Kind::News, message);
}

void StationReports::reportFatal(Source source, const QString& message) {
    policy_.report(source);
    messages_[source] = message;
    if (sink_)
        sink_->showFatal(source, message);
    else
        writeReportLine(message);
}

void StationReports::show(Source source, ReportSink::Kind kind, const QString& message) {
    // Reached only for what is told, so lastMessage() does not return a text the policy held back.
    messages_[source] = message;
    if (sink_)
        sink_->show(source, kind, message);
    else
        writeReportLine(message);
}

void writeReportLine(const QString& message, int priority) {
    QByteArray text = message.toLocal8Bit();
    if (priority >= 0) {
        // One report, one entry: the journal would take each line for one of its own.
        text.replace('\n', ' ');
        std::fprintf(stderr, "<%d>calvenor: %s\n", priority, text.constData());
    } else {
        std::fprintf(stderr, "calvenor: %s\n", text.constData());
    }
    std::fflush(stderr);
}
