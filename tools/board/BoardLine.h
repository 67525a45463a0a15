#pragma once

#include <memory>
#include <string>
#include <string_view>

// The board's end of the serial line: the master of a new pseudo-terminal, or a device
// given by path, raw at 9600 baud, 8 data bits, no parity, 1 stop bit. Non-blocking.
class BoardLine {
public:
    // On failure they return nothing and say why in error.
    static std::unique_ptr<BoardLine> openPseudoTerminal(std::string& error);
    static std::unique_ptr<BoardLine> openDevice(const std::string& path, std::string& error);
    ~BoardLine();
    BoardLine(const BoardLine&) = delete;
    BoardLine& operator=(const BoardLine&) = delete;

    int descriptor() const { return fd_; }
    // The device the station opens: the pseudo-terminal's other side, or the device given.
    const std::string& stationSide() const { return stationSide_; }
    // Whether someone has the station's side open. A pseudo-terminal reports a hang-up
    // while nobody has; bytes written then would wait for whoever opens it next.
    bool stationPresent() const;

    // What write() did: how many bytes the line took (0 when it is full), or that the
    // station's side is gone.
    struct Written {
        std::size_t bytes = 0;
        bool gone = false;
    };
    Written write(std::string_view bytes);
    // Everything the station has sent and the board has not read yet.
    std::string readAvailable();

private:
    BoardLine(int fd, std::string stationSide);

    int fd_;
    std::string stationSide_;
};
