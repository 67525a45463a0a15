#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal standing in for the board: the station opens stationSide() as its
// serial device, and the test writes and reads the board's side.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool isValid() const { return board_ >= 0; }
    QString stationSide() const { return stationPath_; }
    void write(const QByteArray& bytes);
    // What the station has sent so far and the board has not read yet.
    QByteArray readAvailable();
    // The board hangs up: the station's side sees the line go away.
    void hangUp();

private:
    int board_ = -1;
    QString stationPath_;
};
