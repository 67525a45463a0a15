#include "app/FailureReporter.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>

FailureReporter::FailureReporter(QWidget* window)
    : QObject(window)
    , window_(window) {}

void FailureReporter::report(Source source, const QString& message) {
    if (policy_.report(source))
        show(source, Kind::Failure, message);
}

void FailureReporter::reportStreak(Source source, const QString& message) {
    if (policy_.reportStreak(source))
        show(source, Kind::Failure, message);
}

void FailureReporter::recovered(Source source, const QString& news) {
    if (policy_.recovered(source) && !news.isEmpty())
        show(source, Kind::News, news);
}

void FailureReporter::reportFatal(Source source, const QString& message) {
    policy_.report(source);
    messages_[source] = message;
    std::fprintf(stderr, "calvenor: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QMessageBox::critical(nullptr, window_->windowTitle(), message);
}

void FailureReporter::notice(Source source, const QString& message) {
    show(source, Kind::News, message);
}

void FailureReporter::show(Source source, Kind kind, const QString& message) {
    messages_[source] = message;
    std::fprintf(stderr, "calvenor: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;

    // One box per source, reused while it is open, so repeated failures never pile up
    // and news replaces the failure it ends.
    QPointer<QMessageBox>& box = boxes_[source];
    if (!box) {
        box = new QMessageBox(QMessageBox::Warning, window_->windowTitle(), QString(),
                              QMessageBox::Ok, window_);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
    }
    box->setIcon(kind == Kind::Failure ? QMessageBox::Warning : QMessageBox::Information);
    box->setText(message);
    box->show();
    box->raise();
}
