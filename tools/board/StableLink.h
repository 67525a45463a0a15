#pragma once

#include <string>

// A symbolic link at a fixed path to the board's current pseudo-terminal, so that the
// station finds the board at the same path after it has vanished and come back on
// another one. Removed when the board vanishes and on exit.
class StableLink {
public:
    // Throws std::runtime_error when the path is taken by something that is not a link.
    explicit StableLink(std::string path);
    ~StableLink();
    StableLink(const StableLink&) = delete;
    StableLink& operator=(const StableLink&) = delete;

    const std::string& path() const { return path_; }
    // Points the link at target, replacing what it pointed at in one step; throws when it
    // cannot.
    void pointAt(const std::string& target);
    void remove();

private:
    std::string path_;
};
