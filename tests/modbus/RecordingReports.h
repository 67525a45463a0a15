/*
 * Implements the Reports interface by appending every reporting call, with its source and text, to
 * one list in the order of the calls. Tests read the list directly or filter it through
 * failures().
 */
#pragma once

#include "model/Reports.h"

#include <QList>

// Reports that keep what they were told, for tests of the features that report.
class RecordingReports : public Reports {
public:
    struct Entry {
        enum class Kind { Report, Streak, Recovered, Notice };
        Kind kind;
        Source source;
        QString message;
    };

    void report(Source source, const QString& message) override {
        entries << Entry{Entry::Kind::Report, source, message};
    }
    void reportStreak(Source source, const QString& message) override {
        entries << Entry{Entry::Kind::Streak, source, message};
    }
    void recovered(Source source, const QString& news) override {
        entries << Entry{Entry::Kind::Recovered, source, news};
    }
    void notice(Source source, const QString& message) override {
        entries << Entry{Entry::Kind::Notice, source, message};
    }
    // Code that asks whether a source is failing hears no, whatever was reported before.
    bool failing(Source) const override { return false; }

    // Single reports and streaks count as failures; recoveries and notices are left out. The
    // result is a copy in call order.
    QList<Entry> failures() const {
        QList<Entry> found;
        for (const Entry& e : entries)
            if (e.kind == Entry::Kind::Report || e.kind == Entry::Kind::Streak)
                found << e;
        return found;
    }

    QList<Entry> entries;
};
