#pragma once

#include "supervision/ChannelIndices.h"

#include <array>
#include <cstdint>

class PictureBox;
class QLineEdit;
class QScrollBar;

// The operator's limits and set points: one adjuster per setting, each with a read-only
// mirror showing its value, and the start-up defaults (low 7, high 40, set point 25).
// Channel chan has its low limit at VScroll1(2 * chan), its high limit at
// VScroll1(2 * chan + 1) and its set point at VScroll2(chan). The settings are not
// compared with each other: a low limit above the high limit is accepted.
class ChannelSettings {
public:
    struct Controls {
        std::array<QScrollBar*, 16> VScroll1{}; // limit adjusters
        std::array<QLineEdit*, 16> Text1{};     // their mirrors
        std::array<QScrollBar*, 8> VScroll2{};  // set point adjusters
        std::array<QLineEdit*, 8> Text5{};      // their mirrors
        std::array<PictureBox*, 8> Image1{};    // heater indicators
        PictureBox* hof = nullptr;              // holder of the heater-off picture
    };

    static constexpr int16_t lowDefault = 7;
    static constexpr int16_t highDefault = 40;
    static constexpr int16_t setPointDefault = 25;

    ChannelSettings(const Controls& controls, ChannelIndices& indices);

    // Change handlers of the adjusters, by array index: the mirror shows the new value.
    void VScroll1_Change(int16_t Index);
    void VScroll2_Change(int16_t Index);

    // Start-up: every adjuster and mirror to its default, every indicator heater-off.
    // Counts with loIdx, which holds 8 afterwards.
    void setChannelDefaults();

    // An adjuster: vertical, 0 at the top to 100 at the bottom, arrow and track clicks
    // moving by 1, value 0.
    static void defineAdjuster(QScrollBar* adjuster);
    // A mirror: read-only, shaded in the tooltip colour.
    static void defineMirror(QLineEdit* mirror);

private:
    Controls c_;
    ChannelIndices& indices_;
};
