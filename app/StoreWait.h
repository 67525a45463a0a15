#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QTimer;

// Shown at start-up while another program (a backup, say) keeps the record file locked:
// says that the station waits for the file and why, tries the start-up again every quarter
// of a second, and lets the operator give up.
class StoreWait : public QDialog {
    Q_OBJECT
public:
    static constexpr int retryIntervalMs = 250;

    // `attempt` runs the start-up again: it returns once start-up is done, throws
    // StoreLocked while the file is still locked, and any other exception when start-up
    // fails for another reason.
    StoreWait(const QString& lockedMessage, std::function<void()> attempt,
              QWidget* parent = nullptr);

    enum class Outcome { Started, GaveUp, Failed };
    // Shows the box and waits until one of the outcomes.
    Outcome wait();
    // Why start-up failed, for Outcome::Failed.
    QString failure() const { return failure_; }

private:
    void tryAgain();

    std::function<void()> attempt_;
    QTimer* retry_ = nullptr;
    Outcome outcome_ = Outcome::GaveUp;
    QString failure_;
};
