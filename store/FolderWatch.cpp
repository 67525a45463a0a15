/*
 * Boils the inotify events of one folder down to a single flag, pending_. The notifier and
 * takeChanges() both drain the queue through readNotifications(), which raises the flag. Only
 * takeChanges() lowers it, so until that is called each further activation calls changed_ again.
 */
#include "store/FolderWatch.h"

#include <QFile>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// A file of the folder created, removed or renamed, or the folder itself removed or
// renamed; what is written into a file does not count.
constexpr std::uint32_t events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

FolderWatch::FolderWatch(std::function<void()> changed)
    : changed_(std::move(changed))
    , queue_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (queue_ < 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(queue_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        readNotifications();
        if (pending_ && changed_)
            changed_();
    });
}

FolderWatch::~FolderWatch() {
    // The notifier goes first, as it must not outlive the descriptor it listens on.
    notifier_.reset();
    if (queue_ >= 0)
        ::close(queue_);
}

bool FolderWatch::watch(const QString& folder) {
    if (queue_ < 0)
        return false;
    if (watching_ >= 0 && folder == folder_)
        return true;
    if (watching_ >= 0)
        inotify_rm_watch(queue_, watching_);
    folder_ = folder;
    watching_ = inotify_add_watch(queue_, QFile::encodeName(folder).constData(), events);
    // Whatever happened before the watch began was never reported, so it counts as a change.
    pending_ = true;
    return watching_ >= 0;
}

bool FolderWatch::takeChanges() {
    readNotifications();
    // The exchange stands first so that the flag is cleared even when the watch is lost.
    return std::exchange(pending_, false) || watching_ < 0;
}

void FolderWatch::readNotifications() {
    if (queue_ < 0)
        return;
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t got = ::read(queue_, buffer.data(), buffer.size());
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            // An empty queue ends here with EAGAIN, since it is non-blocking.
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            // Events left over from an earlier folder carry another descriptor and are passed
            // over.
            if (event->wd == watching_) {
                pending_ = true;
                // The folder went, and the watch with it.
                if ((event->mask & IN_IGNORED) != 0)
                    watching_ = -1;
            } else if ((event->mask & IN_Q_OVERFLOW) != 0) {
                // An overflow comes with descriptor -1 and means events were dropped, perhaps this
                // folder's.
                pending_ = true;
            }
            // len counts the name with its padding: a 16-byte header and len 16 advance by 32.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}
