#pragma once

#include "model/StationModel.h"
#include "records/RecordLog.h"

#include <QDateTime>
#include <QString>
#include <memory>

class Backlog;
class TransitionLog;
class TrendSummary;

// The record log of a station on an injected clock, a frame a second, with what the
// station keeps beside the records when asked: the trend summary and the lamp and heater
// history (as the station always keeps them), and the publishing backlog with its range
// open (as while records are published). Each frame moves the readings and changes one
// lamp and one heater (or every changeEvery-th frame sets them, as a station whose
// readings hover near their limits and set points does), the same frames for the same
// serial numbers in every run.
class LoggingStation {
public:
    enum class Beside { Nothing, Derived, Publishing };

    static const QDateTime firstFrame;

    explicit LoggingStation(const QString& path, Beside beside = Beside::Derived,
                            int changeEvery = 1);
    ~LoggingStation();

    // Opens the record file as the station does; throws StoreFailure, BacklogFailure or
    // sqlite::Error.
    void open();
    void logFrame();
    // Delete all as the station does it: the store opened again, what follows it attached.
    void deleteAll();

    Backlog& backlog() { return *backlog_; }
    const TrendSummary& summary() const { return *summary_; }
    const StationModel& model() const { return model_; }

private:
    void attach();

    StationModel model_;
    QDateTime clock_ = firstFrame;
    RecordLog log_;
    std::unique_ptr<TrendSummary> summary_;
    std::unique_ptr<TransitionLog> transitions_;
    std::unique_ptr<Backlog> backlog_;
    QString path_;
    Beside beside_;
    int changeEvery_ = 1;
};
