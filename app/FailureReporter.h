#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>

class QMessageBox;
class QWidget;

// The one place that tells the operator what failed and why. A report never blocks:
// it shows a message box that does not hold up the window (and writes the same text
// to standard error), so it is safe from inside the serial receive path, where no
// modal box may open and no event loop may spin.
class FailureReporter : public QObject {
    Q_OBJECT
public:
    enum class Source { Port, Store };

    explicit FailureReporter(QWidget* window);

    // A failure the operator caused just now (START, delete all): shown every time.
    void report(Source source, const QString& message);
    // A failure that may repeat on every frame or character: shown once, then only
    // counted until the same source works again (recovered()).
    void reportStreak(Source source, const QString& message);
    void recovered(Source source);

    enum class Repeat { Always, OncePerStreak };
    // Runs one step of a handler. What it throws is reported, as report() or
    // reportStreak() would, and ends only that step. Returns whether the step succeeded.
    template <class Step> bool attempt(Source source, Repeat repeat, Step&& step) {
        try {
            step();
            return true;
        } catch (const std::exception& failure) {
            const QString message = QString::fromUtf8(failure.what());
            if (repeat == Repeat::Always)
                report(source, message);
            else
                reportStreak(source, message);
            return false;
        }
    }

    bool failing(Source source) const { return streaks_.value(source, 0) > 0; }
    int streakLength(Source source) const { return streaks_.value(source, 0); }
    QString lastMessage(Source source) const { return messages_.value(source); }

private:
    void show(Source source, const QString& message);

    QWidget* window_;
    QHash<Source, int> streaks_;
    QHash<Source, QString> messages_;
    QHash<Source, QPointer<QMessageBox>> boxes_;
};
