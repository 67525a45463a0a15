/*
 * Opens a pseudo-terminal pair, keeps one end and publishes the other by path. The state is the
 * descriptor board_: at -1, after a failed opening or a hang-up, reads and writes do nothing.
 */
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal() {
    int station = -1;
    char name[256] = {};
    if (::openpty(&board_, &station, name, nullptr, nullptr) != 0) {
        board_ = -1;
        return;
    }
    // Raw mode stops echo and newline translation, so bytes cross unchanged.
    termios raw{};
    ::tcgetattr(board_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(board_, TCSANOW, &raw);
    ::fcntl(board_, F_SETFL, ::fcntl(board_, F_GETFL) | O_NONBLOCK);
    // The station opens its side by name, as it would a serial device.
    ::close(station);
    stationPath_ = QString::fromLocal8Bit(name);
}

PseudoTerminal::~PseudoTerminal() {
    hangUp();
}

void PseudoTerminal::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (board_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(board_, bytes.constData() + done, size_t(bytes.size() - done));
        // The descriptor does not block: with the buffer full, the remaining bytes are dropped.
        if (n <= 0)
            break;
        done += n;
    }
}

QByteArray PseudoTerminal::readAvailable() {
    QByteArray bytes;
    char buffer[4096];
    ssize_t n = 0;
    while (board_ >= 0 && (n = ::read(board_, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    return bytes;
}

void PseudoTerminal::hangUp() {
    if (board_ >= 0)
        ::close(board_);
    // Reset so that the destructor closes nothing twice.
    board_ = -1;
}
