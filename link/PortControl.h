#pragma once

class QLineEdit;
class QPushButton;
class QScrollBar;
class SerialPort;

// START, STOP and the port selector of the Control panel, and closing the port when
// the window closes. Port closed: START and the selector enabled, STOP disabled;
// Port open: the other way round.
class PortControl {
public:
    struct Controls {
        QScrollBar* VScroll3 = nullptr; // port number, 1 to 12
        QLineEdit* Text4 = nullptr;     // its mirror
        QPushButton* Start = nullptr;
        QPushButton* stopcmd = nullptr;
    };

    PortControl(const Controls& controls, SerialPort& port);

    // Throws PortFailure when the port does not open; the controls then stay in Port closed.
    void Start_Click();
    void stopcmd_Click();
    void VScroll3_Change();
    void Form_Unload();
    // The port went away while open: the controls return to Port closed, as STOP leaves them.
    void portLost();

    static constexpr const char* lineSettings = "9600,N,8,1";

private:
    void showPortClosed();

    Controls c_;
    SerialPort& port_;
};
