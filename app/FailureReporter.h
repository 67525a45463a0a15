#pragma once

#include "model/StationReports.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QMessageBox;
class QWidget;

// How the window shows what the station tells the operator: a message box that does not
// hold up the window (and the same text on standard error), so that it is safe from
// inside the serial receive path, where no modal box may open and no event loop may
// spin. The box is not shown on the offscreen platform, where nobody could close it.
//
// What the features tell (everything but the serial port and the record file: remote
// logging, the Modbus server, the workbook, the graph, the settings file) also goes to
// the window's status line, and their news goes there alone: a box coming up unasked,
// at start-up after a power cut say, would take the click or key the operator meant
// for START. News of a feature closes the box of the failure it ends.
class FailureReporter : public QObject, public ReportSink {
    Q_OBJECT
public:
    // statusLine: where the features' texts are shown, or none.
    explicit FailureReporter(QWidget* window, QLabel* statusLine = nullptr);

    void show(Reports::Source source, Kind kind, const QString& message) override;
    // Shown in a box the operator closes before the program ends, since nothing else
    // could tell them.
    void showFatal(Reports::Source source, const QString& message) override;

private:
    void showInStatusLine(Kind kind, const QString& message);

    QWidget* window_;
    QLabel* statusLine_;
    QHash<Reports::Source, QPointer<QMessageBox>> boxes_;
};
