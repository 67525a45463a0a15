/*
 * Passes each failure and recovery through a FailurePolicy and appends what it lets through to one
 * list, with a flag that tells failures from news. Notices go into the list without asking the
 * policy.
 */
#pragma once

#include "model/FailurePolicy.h"
#include "model/Reports.h"

#include <QList>
#include <QString>

// The station's reporting rules with a list in place of the message boxes: what the
// operator would have been shown, in order.
class RecordingReports : public Reports {
public:
    struct Shown {
        Source source;
        bool failure = false;
        QString message;
    };

    void report(Source source, const QString& message) override {
        if (policy_.report(source))
            shown.append({source, true, message});
    }
    void reportStreak(Source source, const QString& message) override {
        if (policy_.reportStreak(source))
            shown.append({source, true, message});
    }
    void recovered(Source source, const QString& news = {}) override {
        // The policy is told of the recovery even when the news is empty: it stands first in the
        // condition, so only the entry in the list is left out.
        if (policy_.recovered(source) && !news.isEmpty())
            shown.append({source, false, news});
    }
    void notice(Source source, const QString& message) override {
        shown.append({source, false, message});
    }
    bool failing(Source source) const override { return policy_.failing(source); }
    int streakLength(Source source) const { return policy_.streakLength(source); }

    QList<Shown> failures() const {
        QList<Shown> found;
        // Copies in the order shown, so the list stays as it is for later checks.
        for (const Shown& s : shown)
            if (s.failure)
                found.append(s);
        return found;
    }
    QList<Shown> news() const {
        QList<Shown> found;
        for (const Shown& s : shown)
            if (!s.failure)
                found.append(s);
        return found;
    }

    QList<Shown> shown;

private:
    FailurePolicy policy_;
};
