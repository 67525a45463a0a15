#include "tools/board/BoardLine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

termios rawLine() {
    termios line{};
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, B9600);
    ::cfsetospeed(&line, B9600);
    line.c_cflag |= CLOCAL | CREAD;
    return line;
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

BoardLine::BoardLine(int fd, std::string stationSide)
    : fd_(fd)
    , stationSide_(std::move(stationSide)) {}

BoardLine::~BoardLine() {
    ::close(fd_);
}

std::unique_ptr<BoardLine> BoardLine::openPseudoTerminal(std::string& error) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    // The station's side starts raw, so nothing the board sends is echoed back as if the
    // station had sent it, even before the station sets the line up itself.
    termios line = rawLine();
    if (::openpty(&master, &slave, name, &line, nullptr) != 0) {
        error = systemError("cannot open a pseudo-terminal");
        return nullptr;
    }
    ::tcsetattr(master, TCSANOW, &line);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    // Closed here so that the board can tell when the station opens and closes it.
    ::close(slave);
    return std::unique_ptr<BoardLine>(new BoardLine(master, name));
}

std::unique_ptr<BoardLine> BoardLine::openDevice(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = systemError("cannot open " + path);
        return nullptr;
    }
    termios line = rawLine();
    if (::tcsetattr(fd, TCSANOW, &line) != 0) {
        error = systemError(path + " is not a serial line");
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<BoardLine>(new BoardLine(fd, path));
}

bool BoardLine::stationPresent() const {
    pollfd p{fd_, 0, 0};
    return ::poll(&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

BoardLine::Written BoardLine::write(std::string_view bytes) {
    Written written;
    while (written.bytes < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written.bytes, bytes.size() - written.bytes);
        if (n > 0) {
            written.bytes += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN: the line is full for now. EIO: nobody has the other side open.
            written.gone = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
            break;
        }
    }
    return written;
}

std::string BoardLine::readAvailable() {
    std::string bytes;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            bytes.append(buffer, std::size_t(n));
    }
    return bytes;
}
