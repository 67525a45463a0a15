#pragma once

#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

// Watches one folder for files that appear, go or are renamed there (and for the folder
// itself going), through the kernel's notifications, so that a file can be known to be
// still where it was without being looked at. The notifications are read as the event loop
// runs, and also at once whenever asked, so that a change is never missed for want of a
// round of the event loop. Needs an event loop to report by itself.
class FolderWatch {
public:
    // changed is called from the event loop when the folder has changed.
    explicit FolderWatch(std::function<void()> changed);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches folder from now on, in place of any other; false when it cannot be watched.
    // Until the first takeChanges() after it, the folder counts as changed.
    bool watch(const QString& folder);
    // The folder is watched: what changes there is reported.
    bool active() const { return watching_ >= 0; }
    const QString& folder() const { return folder_; }
    // Whether anything changed since the last call, the notifications that came meanwhile
    // included; true as well when the watch was lost. One read of the kernel's queue.
    bool takeChanges();

private:
    void readNotifications();

    std::function<void()> changed_;
    int queue_ = -1;
    int watching_ = -1;
    QString folder_;
    bool pending_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};
