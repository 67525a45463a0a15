#include "app/FailureReporter.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTime>
#include <QWidget>

namespace {

const QColor failureColour(192, 0, 0);
const QColor newsColour(0, 0, 128);

// The features' texts go to the status line; the port's and the record file's do not.
bool isFeature(Reports::Source source) {
    return source != Reports::Source::Port && source != Reports::Source::Store;
}

} // namespace

FailureReporter::FailureReporter(QWidget* window, QLabel* statusLine)
    : QObject(window)
    , window_(window)
    , statusLine_(statusLine) {}

void FailureReporter::showFatal(Reports::Source, const QString& message) {
    writeReportLine(message);
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QMessageBox::critical(nullptr, window_->windowTitle(), message);
}

void FailureReporter::show(Reports::Source source, Kind kind, const QString& message) {
    writeReportLine(message);

    // One box per source, reused while it is open, so repeated failures never pile up
    // and news replaces the failure it ends.
    QPointer<QMessageBox>& box = boxes_[source];
    if (isFeature(source)) {
        showInStatusLine(kind, message);
        if (kind == Kind::News) {
            if (box)
                box->deleteLater();
            return;
        }
    }
    if (!box) {
        box = new QMessageBox(QMessageBox::Warning, window_->windowTitle(), QString(),
                              QMessageBox::Ok, window_);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
    }
    box->setIcon(kind == Kind::Failure ? QMessageBox::Warning : QMessageBox::Information);
    box->setText(message);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    box->show();
    box->raise();
}

// The time and as much of the text as fits; the whole text when the pointer rests on it.
void FailureReporter::showInStatusLine(Kind kind, const QString& message) {
    if (!statusLine_)
        return;
    const QString line =
        QTime::currentTime().toString(QStringLiteral("HH:mm")) + QLatin1Char(' ') + message;
    statusLine_->setText(
        statusLine_->fontMetrics().elidedText(line, Qt::ElideRight, statusLine_->width()));
    statusLine_->setToolTip(line);
    QPalette palette = statusLine_->palette();
    palette.setColor(QPalette::WindowText, kind == Kind::Failure ? failureColour : newsColour);
    statusLine_->setPalette(palette);
}
