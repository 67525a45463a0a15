#include "link/PortControl.h"

#include "link/SerialPort.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

PortControl::PortControl(const Controls& controls, SerialPort& port)
    : c_(controls)
    , port_(port) {}

void PortControl::Start_Click() {
    const auto number = static_cast<int16_t>(c_.VScroll3->value());
    port_.setCommPort(number);
    port_.setSettings(QLatin1String(lineSettings));
    port_.setInputLen(1);
    port_.setPortOpen(true);
    c_.Start->setEnabled(false);
    c_.stopcmd->setEnabled(true);
    c_.VScroll3->setEnabled(false);
}

void PortControl::stopcmd_Click() {
    showPortClosed();
    port_.setPortOpen(false);
}

void PortControl::VScroll3_Change() {
    c_.Text4->setText(QString::number(c_.VScroll3->value()));
}

void PortControl::Form_Unload() {
    if (port_.portOpen())
        port_.setPortOpen(false);
}

void PortControl::portLost() {
    showPortClosed();
}

void PortControl::showPortClosed() {
    c_.VScroll3->setEnabled(true);
    c_.stopcmd->setEnabled(false);
    c_.Start->setEnabled(true);
}
