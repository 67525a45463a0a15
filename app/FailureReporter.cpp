#include "app/FailureReporter.h"

#include <QMessageBox>
#include <QWidget>
#include <cstdio>

FailureReporter::FailureReporter(QWidget* window)
    : QObject(window)
    , window_(window) {}

void FailureReporter::report(Source source, const QString& message) {
    streaks_[source] = streaks_.value(source, 0) + 1;
    show(source, message);
}

void FailureReporter::reportStreak(Source source, const QString& message) {
    const int length = streaks_.value(source, 0);
    streaks_[source] = length + 1;
    if (length == 0)
        show(source, message);
}

void FailureReporter::recovered(Source source) {
    streaks_.remove(source);
}

void FailureReporter::show(Source source, const QString& message) {
    messages_[source] = message;
    std::fprintf(stderr, "calvenor: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);

    // One box per source, reused while it is open, so repeated failures never pile up.
    QPointer<QMessageBox>& box = boxes_[source];
    if (!box) {
        box = new QMessageBox(QMessageBox::Warning, window_->windowTitle(), QString(),
                              QMessageBox::Ok, window_);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
    }
    box->setText(message);
    box->show();
    box->raise();
}
