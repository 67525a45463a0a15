#pragma once

#include "app/FailureReporter.h"
#include "settings/SettingsFile.h"
#include "settings/StateFile.h"
#include "settings/StationFiles.h"
#include "model/StationModel.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

class AlarmLamp;
class ChannelSettings;
class ChannelSupervisor;
class FlexGrid;
class FrameReceiver;
class GraphController;
class Panel;
class PictureBox;
class ModbusService;
class PortControl;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class RecordLog;
class RemoteLogging;
class SerialPort;
class TextField;

// The station's main window. It owns every control, the station model and the
// subsystems that work on it: the acquisition link, the channel supervision and the
// record log. It alone maps the model to its controls, at most refreshesPerSecond times
// a second, and turns the operator's actions into the subsystems' steps.
class Form1 : public QWidget {
    Q_OBJECT
public:
    static constexpr int clientWidth = 842;
    static constexpr int clientHeight = 645;

    // The port is the serial control the window drives; the store is the log file.
    Form1(SerialPort& port, const QString& storePath, QWidget* parent = nullptr);
    ~Form1() override;

    // Five times a second is as fast as anyone reads a figure; each drawing costs the
    // same however many frames it shows, so drawing less often is what saves.
    static constexpr int refreshesPerSecond = 5;
    // How much later than its time a drawing may wait for a change to come with.
    static constexpr int refreshSlackMs = 50;

    // The start-up sequence. A store that cannot be opened throws, with the message
    // naming the file and the reason, and the later steps do not run.
    void Form_Load();
    void Form_Unload(int16_t& Cancel);
    void exit_Click();

    // Shows the model in the controls now, instead of at the next refresh.
    void refreshControls();

    StationModel& model() { return model_; }
    const StationModel& model() const { return model_; }
    FailureReporter& failures() { return *reporter_; }
    ModbusService& modbus() { return *modbus_; }
    const ChannelSupervisor& supervisor() const { return *supervisor_; }

    // Records panel.
    QLabel* Label17 = nullptr;
    FlexGrid* fg = nullptr;
    QLabel* totalrec = nullptr;
    Panel* Frame3 = nullptr;
    QCheckBox* Check1 = nullptr;
    QCheckBox* Check2 = nullptr;
    QCheckBox* Check3 = nullptr;
    QCheckBox* Check4 = nullptr;
    QPushButton* Command2 = nullptr;
    // What the features (remote logging, Modbus, the workbook, the graph) last told.
    QLabel* statusLine = nullptr;

    // Sensor panels, one per channel; the limit adjusters and mirrors by 2i and 2i + 1.
    std::array<Panel*, 8> Frame2{};
    std::array<QLabel*, 8> Label2{};
    std::array<QLabel*, 8> Label1{};
    std::array<QLabel*, 8> Label14{};
    std::array<QLabel*, 8> Label49{};
    std::array<QLineEdit*, 8> Text5{};
    std::array<QScrollBar*, 8> VScroll2{};
    std::array<QLabel*, 8> Label10{};
    std::array<QLabel*, 8> Label11{};
    std::array<QLineEdit*, 16> Text1{};
    std::array<QScrollBar*, 16> VScroll1{};
    std::array<QLabel*, 8> Label47{};
    std::array<QLabel*, 8> Label12{};
    std::array<AlarmLamp*, 8> a1{};
    std::array<PictureBox*, 8> Image1{};

    // Control panel.
    Panel* Frame1 = nullptr;
    QLabel* Label55 = nullptr;
    QLineEdit* Text4 = nullptr;
    QScrollBar* VScroll3 = nullptr;
    QPushButton* Start = nullptr;
    QPushButton* stopcmd = nullptr;
    QPushButton* exit = nullptr;
    QPushButton* Command1 = nullptr;

    // Below the client area, never seen.
    TextField* Text2 = nullptr;
    TextField* Text3 = nullptr;
    PictureBox* hof = nullptr;
    PictureBox* hon = nullptr;

    SerialPort& MSComm1;

signals:
    // EXIT was pressed: the program ends at once, without the close handling.
    void endRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildRecordsPanel();
    void buildSensorPanel(int channel, const QPoint& position);
    void buildControlPanel(const QPoint& position);
    void buildHiddenControls();
    void defineTabOrder();
    void wireHandlers();
    void modelChanged();
    void showChannels();
    void showSettings();
    void showPort();
    void showRecords();
    void showReceiver();

    // The handlers and procedures of the window.
    void Start_Click();
    void stopcmd_Click();
    void VScroll3_Change();
    void VScroll1_Change(int16_t Index);
    void VScroll2_Change(int16_t Index);
    void MSComm1_OnComm();
    void Command1_Click();
    void Command2_Click();
    void setFlex();
    void fillGrid();
    void logFrame();
    void superviseChannels();
    void setChannelDefaults();
    void delRec();

    StationModel model_;
    FailureReporter* reporter_ = nullptr;
    std::unique_ptr<PortControl> portControl_;
    std::unique_ptr<ModbusService> modbus_;
    std::unique_ptr<ChannelSettings> channelSettings_;
    std::unique_ptr<ChannelSupervisor> supervisor_;
    std::unique_ptr<RecordLog> recordLog_;
    StationFiles files_; // where the settings and state files are
    SettingsFile settings_;
    StateFile state_;
    std::unique_ptr<GraphController> graph_;
    std::unique_ptr<FrameReceiver> receiver_;
    std::unique_ptr<RemoteLogging> remote_; // Check1: the log to an MQTT broker

    QTimer refreshTimer_;
    QElapsedTimer sinceRefresh_;
    bool received_ = false; // Text3 holds its start text until the first notification
};
