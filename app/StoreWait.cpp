/*
 * Repeats a start-up attempt from a timer while a modal box runs its own event loop, and turns
 * what the attempt throws into an outcome for wait()'s caller.
 */
#include "app/StoreWait.h"

#include "store/LogStore.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

StoreWait::StoreWait(const QString& lockedMessage, std::function<void()> attempt, QWidget* parent)
    : QDialog(parent)
    , attempt_(std::move(attempt)) {
    setWindowTitle(QStringLiteral("Calvenor: waiting for the record file"));
    const QString text =
        lockedMessage + QStringLiteral(" The station waits for it and starts as soon as it is "
                                       "free.");
    std::fprintf(stderr, "calvenor: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);

    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    label->setMinimumWidth(360);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* giveUp =
        buttons->addButton(QStringLiteral("Give up"), QDialogButtonBox::RejectRole);
    giveUp->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(buttons);

    retry_ = new QTimer(this);
    retry_->setInterval(retryIntervalMs);
    connect(retry_, &QTimer::timeout, this, &StoreWait::tryAgain);
}

StoreWait::Outcome StoreWait::wait() {
    // Stands unless tryAgain() replaces it, so Give up, Escape and closing the box need no code of
    // their own.
    outcome_ = Outcome::GaveUp;
    retry_->start();
    exec();
    // The box object outlives exec(), and a timer left running could start the attempt again after
    // it was done.
    retry_->stop();
    return outcome_;
}

void StoreWait::tryAgain() {
    try {
        attempt_();
        outcome_ = Outcome::Started;
        accept();
    } catch (const StoreLocked&) {
        // Still locked: the next round tries again.
    } catch (const std::exception& failure) {
        failure_ = QString::fromUtf8(failure.what());
        outcome_ = Outcome::Failed;
        // Closes the box with the same dialog code as Give up; outcome_ tells the two apart.
        done(QDialog::Rejected);
    }
}
