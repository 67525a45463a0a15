#pragma once

#include "model/Reports.h"
#include "settings/ChannelsSettings.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

class QCheckBox;
class QProgressDialog;
class QThread;
class QTimer;
class QWidget;

// "Show Excel Demo": ticking the box writes a workbook of the log and opens it with the
// desktop's program for .xlsx files, then unticks the box. The workbook is written on a
// thread of its own from a reader on its own connection, so logging and heater control
// never wait for it; a progress dialog shows how far it has come and can cancel it, and
// the window stays usable meanwhile (the box is disabled until the workbook is done).
// It goes to the user's documents folder (or the temporary folder when there is none)
// under a name with the date and time. A failure is reported once, naming the file.
class WorkbookExport : public QObject {
    Q_OBJECT
public:
    // The workbook's header and chart call the channels by `names`.
    WorkbookExport(QCheckBox* box, QWidget* window, QString storePath, Reports& reports,
                   const ChannelNames& names = {});
    // A workbook still being written is cancelled, and its thread waited for.
    ~WorkbookExport() override;

    bool running() const { return thread_ != nullptr; }

    // The folder workbooks go to: the documents folder if it exists and can be written,
    // else the temporary folder.
    static QString folder();
    // A file name in folder with the date and time, not taken yet.
    static QString newPath(const QString& folder, const QDateTime& now);

signals:
    // A workbook was written at path (opened tells whether a program was started for it),
    // or the export failed or was cancelled (path empty).
    void finished(const QString& path, bool opened);

private:
    struct Run;

    void start();
    void showProgress();
    void end();

    QCheckBox* box_;
    QWidget* window_;
    QString storePath_;
    Reports& reports_;
    ChannelNames names_;
    std::shared_ptr<Run> run_;
    QThread* thread_ = nullptr;
    QPointer<QProgressDialog> dialog_;
    QTimer* ticker_ = nullptr;
    bool packing_ = false; // every row is written; the file is being packed
};
