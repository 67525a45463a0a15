#pragma once

#include "app/FailureReporter.h"
#include "model/StationModel.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

class AlarmController;
class AlarmLamp;
class FlexGrid;
class GraphController;
class Panel;
class PictureBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class Station;
class TextField;

// The station's main window. It owns every control, maps the station's model to them at
// most refreshesPerSecond times a second, shows what the station reports, and turns the
// operator's actions into the station's steps. The station itself, every subsystem
// included, is built outside it and outlives it.
class Form1 : public QWidget {
    Q_OBJECT
public:
    static constexpr int clientWidth = 842;
    static constexpr int clientHeight = 645;

    explicit Form1(Station& station, QWidget* parent = nullptr);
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

    Station& station() { return station_; }
    // The alarm window and tray icon, once start-up found section [alarms]; else none.
    AlarmController* alarmView() const { return alarmView_; }
    StationModel& model();
    StationReports& failures();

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
    void Command1_Click();
    void Command2_Click();
    void setFlex();
    void fillGrid();
    void setChannelDefaults();
    void delRec();

    Station& station_;
    FailureReporter* reporter_ = nullptr;
    std::unique_ptr<GraphController> graph_;
    AlarmController* alarmView_ = nullptr;

    QTimer refreshTimer_;
    QElapsedTimer sinceRefresh_;
};
