/*
 * Builds the widgets of eight channels so that tests can drive them without the main window.
 * build() creates them and hands pointers to ChannelSettings, and the constructor then routes
 * scroll bar changes to its handlers. supervisorControls() passes on pointers to the same widgets,
 * so both classes work on one shared set. A QApplication must exist first, since widgets and
 * pixmaps need one.
 */
#pragma once

#include "supervision/AlarmLamp.h"
#include "supervision/ChannelIndices.h"
#include "supervision/ChannelSettings.h"
#include "supervision/ChannelSupervisor.h"
#include "supervision/PictureBox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollBar>
#include <QWidget>
#include <array>

// The controls of the eight sensor panels, standing alone in one parent widget, wired
// to the settings handlers as the main window wires them. The heater pictures are plain
// fills of the designed sizes.
struct ChannelControls {
    QWidget window;
    std::array<QLabel*, 8> Label1{};
    std::array<QScrollBar*, 16> VScroll1{};
    std::array<QLineEdit*, 16> Text1{};
    std::array<QScrollBar*, 8> VScroll2{};
    std::array<QLineEdit*, 8> Text5{};
    std::array<AlarmLamp*, 8> a1{};
    std::array<PictureBox*, 8> Image1{};
    PictureBox* hof = nullptr;
    PictureBox* hon = nullptr;
    ChannelIndices indices;
    ChannelSettings settings;

    // Members are initialised in declaration order, so settings must stay last: build() uses
    // window and fills the arrays, and an array declared after settings would be reset to null
    // pointers by its own initialiser.
    ChannelControls()
        : settings(build(), indices) {
        // Connected only after build() has returned, so values that change while the scroll bars
        // are being set up reach no handler.
        for (int16_t i = 0; i < 16; ++i)
            QObject::connect(VScroll1[size_t(i)], &QScrollBar::valueChanged, &window,
                             [this, i] { settings.VScroll1_Change(i); });
        for (int16_t i = 0; i < 8; ++i)
            QObject::connect(VScroll2[size_t(i)], &QScrollBar::valueChanged, &window,
                             [this, i] { settings.VScroll2_Change(i); });
    }

    ChannelSupervisor::Controls supervisorControls() const {
        // The values are matched by position. hof and hon have the same type, so swapping them
        // would still compile.
        return {Label1, VScroll1, VScroll2, a1, Image1, hof, hon};
    }

    // Shows a value as the receiver does: two spaces, then the text received.
    void show(int chan, const QString& value) {
        Label1[size_t(chan)]->setText(QStringLiteral("  ") + value);
    }
    void showAll(const QString& value) {
        for (int chan = 0; chan < 8; ++chan)
            show(chan, value);
    }
    void setLimits(int chan, int low, int high) {
        // Channel 3 uses bars 6 and 7. setValue() emits valueChanged only on a real change, so
        // repeating the present limit runs no handler.
        VScroll1[size_t(2 * chan)]->setValue(low);
        VScroll1[size_t(2 * chan + 1)]->setValue(high);
    }
    void setPoint(int chan, int value) { VScroll2[size_t(chan)]->setValue(value); }

private:
    static QPixmap filled(int width, const QColor& colour) {
        QPixmap picture(width, 24);
        picture.fill(colour);
        return picture;
    }

    ChannelSettings::Controls build() {
        ChannelSettings::Controls c;
        for (size_t i = 0; i < 16; ++i) {
            VScroll1[i] = c.VScroll1[i] = new QScrollBar(&window);
            ChannelSettings::defineAdjuster(VScroll1[i]);
            Text1[i] = c.Text1[i] = new QLineEdit(&window);
            ChannelSettings::defineMirror(Text1[i]);
        }
        for (size_t i = 0; i < 8; ++i) {
            VScroll2[i] = c.VScroll2[i] = new QScrollBar(&window);
            ChannelSettings::defineAdjuster(VScroll2[i]);
            Text5[i] = c.Text5[i] = new QLineEdit(&window);
            ChannelSettings::defineMirror(Text5[i]);
            Label1[i] = new QLabel(&window);
            a1[i] = new AlarmLamp(&window);
            a1[i]->setGeometry(16, 176, 25, 33);
            Image1[i] = c.Image1[i] = new PictureBox(&window);
            Image1[i]->setGeometry(88, 176, 49, 17);
        }
        hof = c.hof = new PictureBox(&window);
        hof->setPicture(filled(61, Qt::white));
        hon = new PictureBox(&window);
        // The widths differ, 61 for hof and 59 for hon, so size as well as colour tells the
        // pictures apart.
        hon->setPicture(filled(59, Qt::red));
        return c;
    }
};
