#include "store/RecordFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <atomic>
#include <mutex>

namespace {

std::mutex guard;
QHash<QString, QString> movedFiles; // by the absolute, clean form of the path first opened
std::atomic<std::uint64_t> moveCount{0};

QString key(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

QString RecordFile::current(const QString& path) {
    const std::lock_guard<std::mutex> lock(guard);
    return movedFiles.value(key(path), path);
}

std::uint64_t RecordFile::moves() {
    return moveCount.load();
}

void RecordFile::movedTo(const QString& path, const QString& to) {
    {
        const std::lock_guard<std::mutex> lock(guard);
        const QString from = key(path);
        // Records moved once and then again still belong to the path first opened.
        for (auto entry = movedFiles.begin(); entry != movedFiles.end(); ++entry)
            if (key(entry.value()) == from)
                entry.value() = to;
        if (key(to) == from)
            movedFiles.remove(from);
        else
            movedFiles.insert(from, to);
    }
    ++moveCount;
}
