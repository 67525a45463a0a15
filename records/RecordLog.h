#pragma once

#include "model/RetrySchedule.h"
#include "records/LocalClock.h"
#include "store/LogStore.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

class StationModel;

// The record log: the store and its record set, the records grid of the model with its
// record count, the logging of complete frames and delete all.
//
// Failures throw StoreFailure, whose message names the file and the reason: open() when
// the store cannot be opened; logFrame() after the grid shows the record, when it cannot
// be stored (the row count then stays, so the next frame takes the same serial number);
// deleteAll() when the delete fails, before the grid is touched.
class RecordLog {
public:
    using Clock = std::function<QDateTime()>;

    // unit: how long a second of the wait for another program's lock on the record file
    // lasts (shorter in tests).
    RecordLog(StationModel& model, QString storePath, Clock clock = LocalClock(),
              TimeUnit unit = {});

    // Opens the store (replacing the open one) and writes the grid's header row and
    // column formats.
    void open();
    // Shows every stored record in the grid, read as the rows come into view.
    void load();
    // Writes the frame of the model's readings into the grid's last row and appends it
    // to the store.
    void logFrame();
    // Deletes every record: the store and the grid are emptied, numbering starts at 1.
    void deleteAll();

    // The open store; throws StoreFailure before the first open().
    LogStore& store() const;

private:
    void requireOpen() const;
    QDateTime now() const;
    // The grid's text of a moment; frames come many a second, the text changes once.
    const QString& timeText(const QDateTime& moment);

    StationModel& model_;
    QString storePath_;
    Clock clock_;
    TimeUnit unit_;
    std::shared_ptr<LogStore> db_;
    std::shared_ptr<LogRecordset> rs_;
    qint64 textSecond_ = -1;
    int textOffset_ = 0;
    QString text_;
};
