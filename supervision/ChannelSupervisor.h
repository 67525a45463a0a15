#pragma once

#include "supervision/ChannelIndices.h"

#include <QColor>
#include <QString>
#include <QtGlobal>
#include <array>

class AlarmLamp;
class PictureBox;
class QLabel;
class QScrollBar;
class SerialPort;

// The alarm and heater pass, run once for every received character. For each channel in
// turn it colours the alarm lamp by the reading against the low/high band, then shows the
// heater decision against the set point and sends its command letter to the board:
// heater on below the set point, off above it, nothing at it.
//
// Commands repeat on every pass, so the board would be sent up to eight letters for each
// letter it sends. A pass whose letters would overfill the port's send buffer holds them
// all back instead of queueing them: the next pass with room sends the current commands
// again. The queue, and the age of the commands in it, stay bounded, and a pass goes out
// whole, so a busy line serves every channel, not only the first ones.
class ChannelSupervisor {
public:
    struct Controls {
        std::array<QLabel*, 8> Label1{};        // reading displays
        std::array<QScrollBar*, 16> VScroll1{}; // limit adjusters, low 2i, high 2i + 1
        std::array<QScrollBar*, 8> VScroll2{};  // set point adjusters
        std::array<AlarmLamp*, 8> a1{};         // alarm lamps
        std::array<PictureBox*, 8> Image1{};    // heater indicators
        PictureBox* hof = nullptr;              // holder of the heater-off picture
        PictureBox* hon = nullptr;              // holder of the heater-on picture
    };

    static constexpr int maxLettersPerPass = 8;
    static constexpr QRgb inBandColour = 0x00b400;    // (0, 180, 0)
    static constexpr QRgb outOfBandColour = 0xff0000; // (255, 0, 0)

    ChannelSupervisor(const Controls& controls, SerialPort& port, ChannelIndices& indices);

    void superviseChannels();

    // Command letters not queued because the send buffer had no room for their pass.
    quint64 heldBack() const { return heldBack_; }

private:
    Controls c_;
    SerialPort& port_;
    ChannelIndices& indices_;
    const QColor inBand_;
    const QColor outOfBand_;
    std::array<QString, 16> commands_; // "a" to "p", built once
    quint64 heldBack_ = 0;
};
