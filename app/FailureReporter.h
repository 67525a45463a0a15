#pragma once

#include "model/FailurePolicy.h"
#include "model/Reports.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QMessageBox;
class QWidget;

// The one place that tells the operator what failed and why. A report never blocks:
// it shows a message box that does not hold up the window (and writes the same text
// to standard error), so it is safe from inside the serial receive path, where no
// modal box may open and no event loop may spin. The box is not shown on the offscreen
// platform, where nobody could close it.
//
// What the features tell (everything but the serial port and the record file: remote
// logging, the Modbus server, the workbook, the graph, the settings file) also goes to
// the window's status line, and their news goes there alone: a box coming up unasked,
// at start-up after a power cut say, would take the click or key the operator meant
// for START. News of a feature closes the box of the failure it ends.
class FailureReporter : public QObject, public Reports {
    Q_OBJECT
public:
    // statusLine: where the features' texts are shown, or none.
    explicit FailureReporter(QWidget* window, QLabel* statusLine = nullptr);

    void report(Source source, const QString& message) override;
    void reportStreak(Source source, const QString& message) override;
    void recovered(Source source, const QString& news = {}) override;
    void notice(Source source, const QString& message) override;
    bool failing(Source source) const override { return policy_.failing(source); }
    // A failure that ends the program (start-up could not complete): shown in a box the
    // operator closes before the program ends, since nothing else could tell them.
    void reportFatal(Source source, const QString& message);

    int streakLength(Source source) const { return policy_.streakLength(source); }
    // The last text shown for the source, failure or news.
    QString lastMessage(Source source) const { return messages_.value(source); }

private:
    enum class Kind { Failure, News };
    void show(Source source, Kind kind, const QString& message);
    void showInStatusLine(Kind kind, const QString& message);

    QWidget* window_;
    QLabel* statusLine_;
    FailurePolicy policy_;
    QHash<Source, QString> messages_;
    QHash<Source, QPointer<QMessageBox>> boxes_;
};
