#include "supervision/ChannelSettings.h"

#include "supervision/PictureBox.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>

ChannelSettings::ChannelSettings(const Controls& controls, ChannelIndices& indices)
    : c_(controls)
    , indices_(indices) {}

void ChannelSettings::VScroll1_Change(int16_t Index) {
    const auto i = size_t(Index);
    c_.Text1.at(i)->setText(QString::number(c_.VScroll1.at(i)->value()));
}

void ChannelSettings::VScroll2_Change(int16_t Index) {
    const auto i = size_t(Index);
    c_.Text5.at(i)->setText(QString::number(c_.VScroll2.at(i)->value()));
}

void ChannelSettings::setChannelDefaults() {
    uint8_t& loIdx = indices_.loIdx;
    const QString lowText = QString::number(lowDefault);
    const QString highText = QString::number(highDefault);
    const QString setPointText = QString::number(setPointDefault);
    for (loIdx = 0; loIdx <= 14; loIdx += 2) {
        c_.VScroll1[loIdx]->setValue(lowDefault);
        c_.Text1[loIdx]->setText(lowText);
    }
    for (loIdx = 1; loIdx <= 15; loIdx += 2) {
        c_.VScroll1[loIdx]->setValue(highDefault);
        c_.Text1[loIdx]->setText(highText);
    }
    for (loIdx = 0; loIdx <= 7; ++loIdx) {
        c_.VScroll2[loIdx]->setValue(setPointDefault);
        c_.Text5[loIdx]->setText(setPointText);
        c_.Image1[loIdx]->setPicture(c_.hof->picture());
    }
}

void ChannelSettings::defineAdjuster(QScrollBar* adjuster) {
    adjuster->setOrientation(Qt::Vertical);
    adjuster->setInvertedAppearance(false);
    adjuster->setInvertedControls(false);
    adjuster->setRange(0, 100);
    adjuster->setSingleStep(1);
    adjuster->setPageStep(1);
    adjuster->setValue(0);
}

void ChannelSettings::defineMirror(QLineEdit* mirror) {
    mirror->setReadOnly(true);
    QPalette palette = mirror->palette();
    palette.setColor(QPalette::Base, QApplication::palette().color(QPalette::ToolTipBase));
    mirror->setPalette(palette);
}
