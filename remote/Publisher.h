#pragma once

#include "model/RetrySchedule.h"
#include "model/StationModel.h"
#include "remote/Backlog.h"
#include "remote/BrokerConnection.h"
#include "remote/RemoteSettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

// Publishes the record log, the alarm events stored for the broker and the station's
// state to the broker, on the network thread it lives on. Alarm events go before the
// records waiting, and like them count as sent only once acknowledged. Every record to publish is
// read from the record file through the backlog, a few at a time, and counts as sent only when the
// broker has acknowledged it; the backlog keeps that in the file. A connection that fails is made
// again, at growing intervals, as long as publishing is on.
//
// A working connection that the broker closes is made again at once, and told only when
// that fails. A broker closes the connection of a client whose client id another client
// connects with: two stations of one name would take the name from each other at every
// attempt. When the broker says so, or it closes one connection after another soon after
// each was made, another station uses the name: that is told, once, and this station
// gives way for minutes at a time, until a connection lasts.
//
// Its slots are called queued from the user-interface thread; what it reports comes
// back as signals, to be connected queued.
class Publisher : public QObject {
    Q_OBJECT
public:
    // Records sent and not yet acknowledged, at most.
    static constexpr std::size_t window = 16;
    // An open connection waits this long for the records in flight when publishing stops.
    static constexpr int drainWithinMs = 2000;
    // The broker closing this many connections in a row, each soon after it was made,
    // means a take-over.
    static constexpr int quickClosingsOfATakeOver = 3;

    // The publisher's own waits, in seconds of its TimeUnit. Those that wait for the
    // network (an answer, the records in flight when publishing stops) are real time.
    struct Timing {
        // Connecting again after a failure: 1, 2, 4 ... s, then every 30 s.
        RetrySchedule retry =
            RetrySchedule::doubling(std::chrono::seconds(1), std::chrono::seconds(30));
        // Connecting again after another station took the name over: 1, 2, 4, then every
        // 8 minutes.
        RetrySchedule takeOverRetry =
            RetrySchedule::doubling(std::chrono::minutes(1), std::chrono::minutes(8));
        // A connection the broker closes within this is closed soon after it was made.
        // A station of the same name that connects again as soon as it has lost its own
        // connection takes this one over within a second or two.
        std::chrono::milliseconds quickClosing = std::chrono::seconds(10);
        // A connection has lasted when it has been up this long. Longer than the last
        // wait after a take-over, so that a station of the same name that gives way as
        // this one does comes back before this station's connection has lasted.
        std::chrono::milliseconds lastsAfter = std::chrono::minutes(10);
        // Acknowledgements reach the file at most this late; a station killed meanwhile
        // sends those records again (at least once).
        std::chrono::milliseconds acknowledgeWithin = std::chrono::seconds(1);
        // Reading the records to publish again after the record file failed.
        std::chrono::milliseconds storeRetry = std::chrono::seconds(2);
    };

    // unit: how long a second of the timing lasts (shorter in tests).
    explicit Publisher(const QString& storePath, TimeUnit unit = {}, QObject* parent = nullptr);
    ~Publisher() override;

    // For tests: waits in other proportions than the station's. Set before start().
    void setTiming(const Timing& timing) { timing_ = timing; }

    // Starts publishing: records logged from now on, and those still waiting from before.
    // Where the records from now on begin is marked in the file by whoever turns
    // publishing on, between two records; markRange asks this thread to do it instead.
    void start(const RemoteSettings& settings, bool markRange);
    // Stops publishing: the records in flight get a moment to be acknowledged, "offline"
    // is published, and the connection is closed cleanly; stopped() follows. markRange
    // asks this thread to mark the end of the records to publish.
    void stop(bool markRange);
    // Stops as stop() does, waiting for it here (at most a few seconds).
    void finish(bool markRange);

    // A record was logged. Safe from any thread, cheap enough for the receive path: it
    // only asks this thread to look, once until it has looked.
    void noteRecordLogged();
    // Every record was deleted (the backlog was reset with them).
    // markRange asks this thread to mark that the records logged from now on are to be
    // published, since delete all emptied the backlog with the records.
    void recordsDeleted(bool markRange);
    // The state to publish (retained), now and at every connection.
    void publishState(const StationSnapshot& snapshot, const QDateTime& time);

    // For tests: how many records wait in the file.
    std::int64_t pendingRecords();

signals:
    // Publishing failed; it goes on trying unless stopped.
    void failed(const BrokerFailure& failure);
    // A connection works, and every record that waited when it was made has been
    // acknowledged: sent says how many those were. After a take-over, only once the
    // connection has lasted.
    void caughtUp(qint64 sent);
    void stopped();

private:
    enum class Phase { Idle, Connecting, Connected, Waiting, Draining, Closing };
    struct InFlight {
        int messageId = 0;
        BacklogPosition position;
        bool acknowledged = false;
    };

    void connectNow();
    void onConnected();
    void onPublished(int messageId, int reason);
    void onFailed(const BrokerFailure& failure);
    void lasted();
    void retryAfter(const RetrySchedule& schedule, int& attempts);
    void startWait(QTimer* timer, std::chrono::milliseconds wait);
    void pump();
    // Sends the alarm events waiting, before any record; false when sending cannot go on.
    bool pumpAlarms();
    void checkCaughtUp(bool nothingMoreToRead);
    void forgetSent();
    void writeAcknowledgements();
    void dropConnection();
    void closeNow();
    void finishStop();
    void reportStore(const BacklogFailure& failure);
    void publishControl(const QByteArray& topic, const QByteArray& payload, int qos);

    Backlog backlog_;
    RemoteSettings settings_;
    struct StartRequest {
        RemoteSettings settings;
        bool markRange = false;
    };
    std::optional<StartRequest> startAfterStop_;
    Phase phase_ = Phase::Idle;
    bool markEnd_ = false;
    std::unique_ptr<BrokerConnection> connection_;
    QTimer* retry_;
    QTimer* drain_;
    QTimer* acknowledgeTimer_;
    QTimer* storeRetry_;
    QTimer* lasting_; // runs until the connection has lasted
    TimeUnit unit_;
    Timing timing_;
    int attempts_ = 0;
    // The broker closed the last connection and no failure has been told: told only if
    // connecting again fails.
    std::optional<BrokerFailure> untold_;
    QElapsedTimer up_;      // since the connection was made
    int quickClosings_ = 0; // connections the broker closed soon after they were made, in a row
    bool takenOver_ = false;
    int takeOverAttempts_ = 0;

    // Alarm events sent and not yet acknowledged (message id, event id), those
    // acknowledged and not yet marked in the file, and the last one sent.
    std::deque<std::pair<int, std::int64_t>> alarmsInFlight_;
    std::vector<std::int64_t> alarmsAcknowledged_;
    std::int64_t lastAlarmSent_ = 0;
    std::deque<InFlight> inFlight_;
    BacklogPosition lastSent_;     // the last record handed to the connection
    BacklogPosition acknowledged_; // every record to publish up to here is acknowledged
    BacklogPosition written_;      // ... and the file knows it up to here
    BacklogPosition catchUpMark_;  // the last record waiting when the connection was made
    qint64 sentFromBacklog_ = 0;
    bool moreWaiting_ = true; // the last read filled the window: more may wait
    bool caughtUpTold_ = false;
    bool failing_ = false;
    QByteArray state_;
    std::atomic<bool> recordNoted_{false};
};
