#include "app/WorkbookExport.h"

#include "recordfile/Export.h"
#include "recordfile/RecordReader.h"
#include "store/LogStore.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <climits>

namespace {

using Source = Reports::Source;

constexpr int progressEveryMs = 100;

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString shellWord(const QString& word) {
    static const QString plain =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:=+-");
    for (const QChar c : word)
        if (!plain.contains(c))
            return u'\'' + QString(word).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    return word;
}

} // namespace

// What the export thread and the window share: the thread writes the counts and the
// outcome, the window asks it to stop.
struct WorkbookExport::Run : Progress {
    QString storePath;
    ChannelNames names;
    QString path;
    std::atomic<std::int64_t> total{0};
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> cancel{false};
    // Written by the thread before it ends, read by the window after.
    bool cancelled = false;
    QString failure;

    void start(std::int64_t records) override { total = records; }
    bool advance(std::int64_t records) override {
        done = records;
        return !cancel;
    }
    void finish() override {}

    // The file is opened and its view taken on the window's thread, when the box is
    // ticked: the workbook is the log as it stood then, whatever is appended meanwhile.
    std::unique_ptr<RecordReader> reader;
    std::unique_ptr<RecordReader::Snapshot> snapshot;
    QString openFailure;

    void open() {
        try {
            reader = std::make_unique<RecordReader>(storePath);
            snapshot = std::make_unique<RecordReader::Snapshot>(*reader);
        } catch (const std::exception& error) {
            snapshot.reset();
            reader.reset();
            openFailure = QString::fromUtf8(error.what());
        }
    }

    void write() {
        try {
            if (!reader)
                throw StoreFailure(openFailure);
            const QString exportAll = QStringLiteral("calvenor-log --file %1 export -o records.csv")
                                          .arg(shellWord(shown(storePath)));
            cancelled =
                exportWorkbook(*reader, TimeRange{}, path, exportAll, this, {}, names).cancelled;
            // Cancelled while the file was packed, past the last chance to stop.
            if (!cancelled && cancel) {
                QFile::remove(path);
                cancelled = true;
            }
        } catch (const WriteFailure& error) {
            failure = QString::fromUtf8(error.what());
        } catch (const std::exception& error) {
            failure = QStringLiteral("The workbook %1 was not written. %2")
                          .arg(shown(path), QString::fromUtf8(error.what()));
        }
        // The connection ends on the thread that read through it.
        snapshot.reset();
        reader.reset();
    }
};

WorkbookExport::WorkbookExport(QCheckBox* box, QWidget* window, QString storePath, Reports& reports,
                               const ChannelNames& names)
    : QObject(window)
    , box_(box)
    , window_(window)
    , storePath_(std::move(storePath))
    , reports_(reports)
    , names_(names) {
    connect(box_, &QCheckBox::toggled, this, [this](bool ticked) {
        if (ticked && !running())
            start();
    });
}

WorkbookExport::~WorkbookExport() {
    if (thread_ != nullptr) {
        run_->cancel = true;
        thread_->wait();
        delete thread_;
    }
}

QString WorkbookExport::folder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QFileInfo info(documents);
    if (!documents.isEmpty() && info.isDir() && info.isWritable())
        return documents;
    return QDir::tempPath();
}

QString WorkbookExport::newPath(const QString& folder, const QDateTime& now) {
    const QString stem =
        QStringLiteral("calvenor-records-%1").arg(now.toString(u"yyyy-MM-dd-HHmmss"));
    QString path = QDir(folder).filePath(stem + QStringLiteral(".xlsx"));
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(QStringLiteral("%1-%2.xlsx").arg(stem).arg(n));
    return path;
}

void WorkbookExport::start() {
    packing_ = false;
    run_ = std::make_shared<Run>();
    run_->storePath = storePath_;
    run_->names = names_;
    run_->path = newPath(folder(), QDateTime::currentDateTime());
    run_->open();

    dialog_ = new QProgressDialog(
        QStringLiteral("Writing the workbook %1 ...").arg(QFileInfo(run_->path).fileName()),
        QStringLiteral("Cancel"), 0, 0, window_);
    dialog_->setWindowTitle(QStringLiteral("Show Excel Demo"));
    // The window stays in the operator's hands meanwhile; only the box waits.
    dialog_->setWindowModality(Qt::NonModal);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    // A small log is written before the dialog would be worth reading.
    dialog_->setMinimumDuration(400);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    const std::shared_ptr<Run> run = run_;
    connect(dialog_, &QProgressDialog::canceled, this, [run] { run->cancel = true; });
    box_->setEnabled(false);

    ticker_ = new QTimer(this);
    connect(ticker_, &QTimer::timeout, this, &WorkbookExport::showProgress);
    ticker_->start(progressEveryMs);

    thread_ = QThread::create([run] { run->write(); });
    // Emitted on the export thread: the window takes the outcome on its own thread.
    connect(thread_, &QThread::finished, this, &WorkbookExport::end, Qt::QueuedConnection);
    thread_->start();
}

void WorkbookExport::showProgress() {
    if (!dialog_)
        return;
    const std::int64_t total = run_->total;
    if (total == 0 || packing_)
        return;
    if (run_->done >= total) {
        // The rows are written; packing them into the file takes about as long again.
        packing_ = true;
        dialog_->setLabelText(
            QStringLiteral("Packing the workbook %1 ...").arg(QFileInfo(run_->path).fileName()));
        dialog_->setRange(0, 0);
        return;
    }
    if (dialog_->maximum() == 0)
        dialog_->setMaximum(int(std::min<std::int64_t>(total, INT_MAX)));
    dialog_->setValue(int(std::min<std::int64_t>(run_->done, dialog_->maximum())));
}

void WorkbookExport::end() {
    thread_->wait();
    delete std::exchange(thread_, nullptr);
    delete std::exchange(ticker_, nullptr);
    if (dialog_)
        dialog_->close();

    const std::shared_ptr<Run> run = std::exchange(run_, nullptr);
    QString written;
    bool opened = false;
    if (!run->failure.isEmpty()) {
        reports_.report(Source::Export, run->failure);
    } else if (!run->cancelled) {
        written = run->path;
        opened = QDesktopServices::openUrl(QUrl::fromLocalFile(run->path));
        if (opened)
            reports_.recovered(Source::Export);
        else
            reports_.report(Source::Export,
                            QStringLiteral("The workbook %1 was written, but no program for "
                                           ".xlsx files could be started to open it.")
                                .arg(shown(run->path)));
    }
    box_->setChecked(false);
    box_->setEnabled(true);
    emit finished(written, opened);
}
