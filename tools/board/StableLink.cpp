/*
 * Keeps a symbolic link at a fixed path while its target changes, and removes it on destruction.
 * The checks use lstat, which looks at the link itself, so a link whose target is gone still
 * counts as one, and remove leaves anything else at the path alone.
 */
#include "tools/board/StableLink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::runtime_error failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

StableLink::StableLink(std::string path)
    : path_(std::move(path)) {
    struct stat found {};
    if (::lstat(path_.c_str(), &found) == 0 && !S_ISLNK(found.st_mode))
        throw std::runtime_error("--link " + path_ + ": the path exists and is not a link");
}

StableLink::~StableLink() {
    remove();
}

void StableLink::pointAt(const std::string& target) {
    // Made beside the link and renamed over it, so that the path never names anything
    // half made.
    const std::string fresh = path_ + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0)
        throw failure("cannot make the link " + fresh);
    if (::rename(fresh.c_str(), path_.c_str()) != 0) {
        // Built before the unlink, which may overwrite the errno that the message is made from.
        const std::runtime_error error = failure("cannot put the link at " + path_);
        ::unlink(fresh.c_str());
        throw error;
    }
}

void StableLink::remove() {
    struct stat found {};
    if (::lstat(path_.c_str(), &found) == 0 && S_ISLNK(found.st_mode))
        ::unlink(path_.c_str());
}
