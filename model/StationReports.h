#pragma once

#include "model/FailurePolicy.h"
#include "model/Reports.h"

#include <QHash>
#include <QString>

// How one front of the station shows what it is told: the window's boxes and status
// line, or lines on standard error for the station without a window.
class ReportSink {
public:
    enum class Kind { Failure, News };

    virtual ~ReportSink() = default;
    virtual void show(Reports::Source source, Kind kind, const QString& message) = 0;
    // Start-up could not complete and the program ends.
    virtual void showFatal(Reports::Source source, const QString& message) = 0;
};

// The one place that decides what the operator is told: every failure the operator
// caused, the first of a streak, and news only when a failure of its streak was shown
// (FailurePolicy). What is to be told goes to the front's sink; without one, to standard
// error. Never blocks, so it is safe from inside the receive path.
class StationReports : public Reports {
public:
    // The front that shows the reports from now on; none writes them to standard error.
    void setSink(ReportSink* sink) { sink_ = sink; }

    void report(Source source, const QString& message) override;
    void reportStreak(Source source, const QString& message) override;
    void recovered(Source source, const QString& news = {}) override;
    void notice(Source source, const QString& message) override;
    bool failing(Source source) const override { return policy_.failing(source); }
    // A failure that ends the program (start-up could not complete).
    void reportFatal(Source source, const QString& message);

    int streakLength(Source source) const { return policy_.streakLength(source); }
    // The last text told for the source, failure or news.
    QString lastMessage(Source source) const { return messages_.value(source); }

private:
    void show(Source source, ReportSink::Kind kind, const QString& message);

    FailurePolicy policy_;
    QHash<Source, QString> messages_;
    ReportSink* sink_ = nullptr;
};

// Writes a report to standard error as one line, "calvenor: " and the text; with a
// priority, in the form the system journal reads from a service ("<3>calvenor: ...").
void writeReportLine(const QString& message, int priority = -1);
