#include "app/Form1.h"

#include "app/Artwork.h"
#include "app/Controls.h"
#include "app/Fonts.h"
#include "app/Form2.h"
#include "app/WorkbookExport.h"
#include "graph/GraphController.h"
#include "graph/GraphSettings.h"
#include "link/FrameReceiver.h"
#include "link/PortControl.h"
#include "link/PortMapping.h"
#include "link/SerialPort.h"
#include "modbus/ModbusService.h"
#include "modbus/ModbusSettings.h"
#include "records/RecordLog.h"
#include "records/StoreNotices.h"
#include "remote/RemoteLogging.h"
#include "remote/RemoteSettings.h"
#include "settings/SettingsFile.h"
#include "settings/StationFiles.h"
#include "supervision/ChannelSettings.h"
#include "supervision/ChannelSupervisor.h"
#include "widgets/AlarmLamp.h"
#include "widgets/FittedLabel.h"
#include "widgets/FlexGrid.h"
#include "widgets/PictureBox.h"
#include "widgets/TextField.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>

namespace {

using Source = Reports::Source;
using Repeat = Reports::Repeat;

const QColor black{0, 0, 0};

QFont arial(qreal points, bool bold = false) {
    return designFont(QStringLiteral("Arial"), points, bold);
}

QFont msSansSerif(qreal points, bool bold = false) {
    return designFont(QStringLiteral("MS Sans Serif"), points, bold);
}

QFont windowFont() {
    return designFont(QStringLiteral("Courier New"), 11.25, true);
}

QLineEdit* makeMirror(const QRect& geometry, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setGeometry(geometry);
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::NoFocus);
    return field;
}

// A setting's mirror: read-only, shaded in the tooltip colour.
void defineSettingMirror(QLineEdit* mirror) {
    QPalette palette = mirror->palette();
    palette.setColor(QPalette::Base, QApplication::palette().color(QPalette::ToolTipBase));
    mirror->setPalette(palette);
}

QPushButton* makeButton(const QString& text, const QRect& geometry, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    button->setFont(arial(8.25));
    return button;
}

QScrollBar* makeScrollBar(const QRect& geometry, QWidget* parent) {
    auto* bar = new QScrollBar(Qt::Vertical, parent);
    bar->setGeometry(geometry);
    // The arrows are drawn in the text colour, which must not be the panel's caption colour.
    QPalette palette = bar->palette();
    palette.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::WindowText));
    bar->setPalette(palette);
    return bar;
}

// A setting's adjuster: 0 at the top to 100 at the bottom, arrow and track clicks moving
// by 1. While its thumb is dragged the value stays until the drag ends, as the platform's
// scroll bar reports it; Tab reaches it and the arrow keys step it.
void defineAdjuster(QScrollBar* adjuster) {
    adjuster->setInvertedAppearance(false);
    adjuster->setInvertedControls(false);
    adjuster->setRange(ChannelSettings::minimum, ChannelSettings::maximum);
    adjuster->setSingleStep(1);
    adjuster->setPageStep(1);
    adjuster->setValue(0);
    adjuster->setTracking(false);
    adjuster->setFocusPolicy(Qt::StrongFocus);
}

QColor lampColour(Lamp lamp) {
    switch (lamp) {
    case Lamp::InBand:
        return QColor::fromRgb(AlarmLamp::inBandColour);
    case Lamp::OutOfBand:
        return QColor::fromRgb(AlarmLamp::outOfBandColour);
    case Lamp::Start:
        break;
    }
    return QColor::fromRgb(AlarmLamp::startColour);
}

// The station's settings and state files go with its record file; a record file of its own
// (tests, benchmarks) has them beside it.
StationFiles filesFor(const QString& storePath) {
    const StationFiles files = StationFiles::forThisProgram();
    if (QFileInfo(files.store).absoluteFilePath() == QFileInfo(storePath).absoluteFilePath())
        return files;
    const QDir beside = QFileInfo(storePath).dir();
    StationFiles own;
    own.store = storePath;
    own.settings = beside.filePath(QStringLiteral("calvenor.ini"));
    own.state = beside.filePath(QStringLiteral("calvenor.state"));
    return own;
}

// The sections and keys of the settings file that the station reads.
SettingsFile::Known knownSettings() {
    return {{QString::fromLatin1(RemoteSettings::section), RemoteSettings::keys()},
            {QString::fromLatin1(ModbusSettings::section), ModbusSettings::keys()},
            {QString::fromLatin1(GraphSettings::section), GraphSettings::keys()}};
}

} // namespace

Form1::Form1(SerialPort& port, const QString& storePath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
    , MSComm1(port)
    , files_(filesFor(storePath))
    , settings_(files_.settings)
    , state_(files_.state) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Calvenor"));
    setWindowIcon(::windowIcon());
    setFixedSize(clientWidth, clientHeight);
    setBackColour(this, backColour);
    setFont(windowFont());

    buildRecordsPanel();
    static constexpr std::array<QPoint, 8> panelPositions{
        {{320, 0}, {496, 0}, {672, 0}, {320, 216}, {496, 216}, {672, 216}, {496, 432}, {672, 432}}};
    for (int channel = 0; channel < 8; ++channel)
        buildSensorPanel(channel, panelPositions[size_t(channel)]);
    buildControlPanel({320, 432});
    buildHiddenControls();

    reporter_ = new FailureReporter(this, statusLine);
    portControl_ = std::make_unique<PortControl>(model_, MSComm1);
    channelSettings_ = std::make_unique<ChannelSettings>(model_);
    supervisor_ = std::make_unique<ChannelSupervisor>(model_, MSComm1);
    recordLog_ = std::make_unique<RecordLog>(model_, storePath);
    graph_ = std::make_unique<GraphController>(model_, *Check4, settings_, state_, *reporter_);
    // Delete all opens the store again: the graph's summary and history follow it.
    connect(&model_, &StationModel::recordsDeleted, graph_.get(),
            [this] { graph_->storeOpened(recordLog_->store()); });
    receiver_ = std::make_unique<FrameReceiver>(
        model_, MSComm1,
        FrameReceiver::Steps{[this] { logFrame(); }, [this] { superviseChannels(); }});
    modbus_ = std::make_unique<ModbusService>(model_, *reporter_, ModbusSettings::read(settings_));
    remote_ = std::make_unique<RemoteLogging>(model_, *reporter_, settings_.path(), storePath);
    defineTabOrder();
    new WorkbookExport(Check3, this, storePath, *reporter_);
    wireHandlers();
}

Form1::~Form1() = default;

void Form1::buildRecordsPanel() {
    Label17 = makeLabel(QStringLiteral("      R  E  C  O  R  D  S"), {0, 0, 313, 33},
                        {SystemColour::buttonText(), QColor(255, 192, 255),
                         designFont(QStringLiteral("Times New Roman"), 20.25, true)},
                        this);
    Label17->setFrameStyle(QFrame::Box | QFrame::Plain);
    Label17->setLineWidth(1);
    Label17->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    fg = new FlexGrid(model_.grid(), this);
    fg->setGeometry(0, 32, 313, 441);
    // The grid draws its own background, so the window is not drawn again beneath it.
    fg->setAutoFillBackground(true);
    fg->setFont(arial(8.25));

    totalrec =
        makeLabel<FittedLabel>(QString(), {80, 480, 153, 25},
                               {backColour, QColor(191, 123, 40), msSansSerif(9.75, true)}, this);

    Frame3 = new Panel(QStringLiteral("     Logging Control"), {8, 496, 305, 145},
                       QColor(0, 0, 128), this);
    Frame3->setFont(msSansSerif(8.25));
    struct CheckRow {
        QCheckBox* Form1::*control;
        const char* text;
        QRect geometry;
    };
    static constexpr std::array<CheckRow, 4> checks{{
        {&Form1::Check1, "Log Data to Remote Terminal", {16, 24, 161, 17}},
        {&Form1::Check2, "Log into Labview", {16, 48, 105, 17}},
        {&Form1::Check3, "Show Excel Demo", {16, 72, 113, 17}},
        {&Form1::Check4, "Show Graph Window", {16, 96, 121, 25}},
    }};
    // The check boxes carry no behaviour here; the features attach to them (remote logging
    // to Check1 in wireHandlers, the graph controller to Check4).
    for (const CheckRow& row : checks) {
        auto* box = new QCheckBox(QString::fromLatin1(row.text), Frame3);
        box->setGeometry(row.geometry);
        box->setFont(msSansSerif(8.25));
        setBackColour(box, backColour);
        QPalette palette = box->palette();
        palette.setColor(QPalette::WindowText, QColor(192, 64, 0));
        box->setPalette(palette);
        this->*row.control = box;
    }
    Command2 = makeButton(QStringLiteral("About"), {192, 56, 105, 25}, Frame3);
    statusLine = makeLabel(QString(), {16, 122, 281, 17},
                           {backColour, QColor(0, 0, 128), msSansSerif(8.25)}, Frame3);
    statusLine->setObjectName(QStringLiteral("statusLine"));
}

void Form1::buildSensorPanel(int channel, const QPoint& position) {
    const auto i = size_t(channel);
    auto* panel = new Panel(QStringLiteral("Sensor%1").arg(channel + 1),
                            {position, QSize(161, 209)}, SystemColour::activeTitleBar(), this);
    Frame2[i] = panel;

    const QColor backA = SystemColour::activeBorder();
    struct LabelRow {
        std::array<QLabel*, 8> Form1::*control;
        const char* caption;
        QRect geometry;
        QColor back;
        QColor text;
        qreal points;
        bool bold;
    };
    const std::array<LabelRow, 7> labels{{
        {&Form1::Label2, "Temperature:", {8, 24, 81, 25}, backA, black, 9.75, false},
        {&Form1::Label14,
         "\xc2\xb0"
         "c",
         {120, 24, 25, 25},
         black,
         QColor(255, 255, 255),
         14.25,
         true},
        {&Form1::Label49, "Set Point:", {8, 64, 57, 17}, backA, QColor(), 9, false},
        {&Form1::Label10, "Low Limit:", {8, 96, 65, 17}, backA, QColor(), 9, false},
        {&Form1::Label11, "High Limit:", {8, 128, 73, 17}, backA, QColor(), 9, false},
        {&Form1::Label47, "Alarm", {8, 160, 33, 17}, backA, QColor(), 9.75, false},
        {&Form1::Label12, "Heater", {96, 160, 41, 17}, backA, QColor(), 9.75, false},
    }};
    for (const LabelRow& row : labels)
        (this->*row.control)[i] =
            makeLabel(QString::fromUtf8(row.caption), row.geometry,
                      {row.back, row.text, arial(row.points, row.bold)}, panel);
    Label1[i] = makeLabel<FittedLabel>(QString(), {88, 24, 33, 25},
                                       {black, QColor(255, 255, 128), arial(14.25, true)}, panel);

    // Set point, low limit and high limit: a mirror with its adjuster to the right.
    struct SettingRow {
        QLineEdit** mirror;
        QScrollBar** adjuster;
        int y;
    };
    const std::array<SettingRow, 3> settings{{
        {&Text5[i], &VScroll2[i], 64},
        {&Text1[2 * i], &VScroll1[2 * i], 96},
        {&Text1[2 * i + 1], &VScroll1[2 * i + 1], 128},
    }};
    for (const SettingRow& row : settings) {
        *row.mirror = makeMirror({88, row.y, 41, 25}, panel);
        defineSettingMirror(*row.mirror);
        *row.adjuster = makeScrollBar({128, row.y, 17, 25}, panel);
        defineAdjuster(*row.adjuster);
    }

    a1[i] = new AlarmLamp(panel);
    a1[i]->setGeometry(16, 176, 25, 33);
    // The lamp fills its corners with the panel's colour, so the panel is not drawn
    // again beneath it whenever it changes colour.
    setBackColour(a1[i], backColour);
    Image1[i] = new PictureBox(panel);
    Image1[i]->setGeometry(88, 176, 49, 17);
    setBackColour(Image1[i], backColour);
}

void Form1::buildControlPanel(const QPoint& position) {
    Frame1 =
        new Panel(QStringLiteral("Control"), {position, QSize(161, 209)}, QColor(255, 0, 0), this);
    Label55 = makeLabel(QStringLiteral("COM:"), {32, 24, 41, 25},
                        {backColour, black, designFont(QStringLiteral("Courier New"), 14.25, true)},
                        Frame1);
    Text4 = makeMirror({80, 24, 33, 25}, Frame1);
    VScroll3 = makeScrollBar({112, 24, 17, 25}, Frame1);
    VScroll3->setRange(1, 12);
    VScroll3->setSingleStep(1);
    VScroll3->setPageStep(1);
    VScroll3->setValue(1);
    Start = makeButton(QStringLiteral("START"), {32, 64, 97, 25}, Frame1);
    stopcmd = makeButton(QStringLiteral("STOP"), {32, 104, 97, 25}, Frame1);
    exit = makeButton(QStringLiteral("EXIT"), {32, 136, 97, 25}, Frame1);
    Command1 = makeButton(QStringLiteral("Delete all Records"), {32, 176, 97, 25}, Frame1);
}

void Form1::buildHiddenControls() {
    Text2 = new TextField(QString(), this);
    Text2->setGeometry(96, 704, 232, 32);
    Text2->setFont(arial(8.25));
    Text2->setMultiLine(true);
    Text3 = new TextField(QStringLiteral("Text3"), this);
    Text3->setGeometry(0, 712, 89, 19);
    Text3->setFont(arial(8.25));

    hof = new PictureBox(this);
    hof->setGeometry(480, 712, 61, 24);
    hof->setPicture(heaterOffPicture());
    hon = new PictureBox(this);
    hon->setGeometry(552, 712, 59, 24);
    hon->setPicture(heaterOnPicture());
    for (QWidget* hidden : std::initializer_list<QWidget*>{Text2, Text3, hof, hon})
        hidden->setFocusPolicy(Qt::NoFocus);
}

// Tab goes through the adjusters panel by panel: set point, low limit, high limit.
void Form1::defineTabOrder() {
    QWidget* previous = nullptr;
    for (size_t chan = 0; chan < 8; ++chan)
        for (QScrollBar* adjuster : {VScroll2[chan], VScroll1[2 * chan], VScroll1[2 * chan + 1]}) {
            adjuster->installEventFilter(this);
            if (previous != nullptr)
                setTabOrder(previous, adjuster);
            previous = adjuster;
        }
}

// The arrow keys step an adjuster the way its arrows do: down towards 100, up towards 0.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            static_cast<QScrollBar*>(watched)->triggerAction(
                key == Qt::Key_Down ? QAbstractSlider::SliderSingleStepAdd
                                    : QAbstractSlider::SliderSingleStepSub);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::wireHandlers() {
    connect(exit, &QPushButton::clicked, this, &Form1::exit_Click);
    connect(Start, &QPushButton::clicked, this, &Form1::Start_Click);
    connect(stopcmd, &QPushButton::clicked, this, &Form1::stopcmd_Click);
    connect(VScroll3, &QScrollBar::valueChanged, this, &Form1::VScroll3_Change);
    for (int16_t index = 0; index < 16; ++index)
        connect(VScroll1[size_t(index)], &QScrollBar::valueChanged, this,
                [this, index] { VScroll1_Change(index); });
    for (int16_t index = 0; index < 8; ++index)
        connect(VScroll2[size_t(index)], &QScrollBar::valueChanged, this,
                [this, index] { VScroll2_Change(index); });
    connect(Check1, &QCheckBox::toggled, remote_.get(), &RemoteLogging::setPublishing);
    connect(remote_.get(), &RemoteLogging::publishingChanged, Check1, &QCheckBox::setChecked);
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(&MSComm1, &SerialPort::OnComm, this, &Form1::MSComm1_OnComm);
    connect(fg, &FlexGrid::readFailed, this,
            [this](const QString& message) { reporter_->reportStreak(Source::Store, message); });
    connect(&StoreNotices::instance(), &StoreNotices::notice, this,
            [this](const QString& message) { reporter_->notice(Source::Store, message); });
    connect(&MSComm1, &SerialPort::lost, this, [this](const QString& reason) {
        receiver_->lineLost();
        portControl_->portLost();
        reporter_->report(Source::Port, reason);
        refreshControls();
    });
    connect(&portControl_->reconnector(), &Reconnector::reconnected, this,
            [this](std::chrono::milliseconds away) {
                const int number = model_.portNumber();
                reporter_->recovered(Source::Port,
                                     QStringLiteral("Serial port %1 (%2) is back after %3 s")
                                         .arg(number)
                                         .arg(deviceForPort(number))
                                         .arg(qRound(double(away.count()) / 1000.0)));
                refreshControls();
            });
    // "Log into Labview": ticked, the Modbus server runs; one that cannot start unticks.
    connect(Check2, &QCheckBox::toggled, this, [this](bool ticked) {
        if (!ticked)
            modbus_->stop();
        else if (!modbus_->start())
            Check2->setChecked(false);
    });

    // The controls follow the model at most refreshesPerSecond times a second: a burst
    // of characters or frames is drawn once.
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, &Form1::refreshControls);
    connect(&model_, &StationModel::changed, this, &Form1::modelChanged);
}

void Form1::modelChanged() {
    constexpr qint64 interval = 1000 / refreshesPerSecond;
    const qint64 since = sinceRefresh_.isValid() ? sinceRefresh_.elapsed() : interval;
    if (since >= interval) {
        refreshControls();
        return;
    }
    // Due in the round of a later change, if one comes by then: on a streaming line the
    // drawing then rides on a read's wake-up instead of taking one of its own. The timer
    // draws what is left once the line falls quiet.
    if (!refreshTimer_.isActive())
        refreshTimer_.start(int(interval - since) + refreshSlackMs);
}

void Form1::refreshControls() {
    refreshTimer_.stop();
    sinceRefresh_.start();
    showChannels();
    showSettings();
    showPort();
    showRecords();
    showReceiver();
}

void Form1::showChannels() {
    for (int chan = 0; chan < StationModel::channelCount; ++chan) {
        const ChannelState& channel = model_.channel(chan);
        const auto i = size_t(chan);
        if (channel.received)
            Label1[i]->setText(QStringLiteral("  ") + channel.value);
        a1[i]->setFillColor(lampColour(channel.lamp));
        switch (channel.heater) {
        case Heater::On:
            Image1[i]->setPicture(hon->picture());
            break;
        case Heater::Off:
            Image1[i]->setPicture(hof->picture());
            break;
        case Heater::None:
            break;
        }
    }
}

// Setting an adjuster raises its change notification, whose handler writes the mirror.
// An adjuster that already holds the value is left alone, so a thumb being dragged stays
// where the operator holds it.
void Form1::showSettings() {
    const auto show = [](QScrollBar* adjuster, int value) {
        if (adjuster->value() != value)
            adjuster->setValue(value);
    };
    for (int index = 0; index < 16; ++index)
        show(VScroll1[size_t(index)], channelSettings_->limit(index));
    for (int chan = 0; chan < StationModel::channelCount; ++chan)
        show(VScroll2[size_t(chan)], model_.channel(chan).setPoint);
}

void Form1::showPort() {
    const bool closed = model_.port() == PortState::Closed;
    VScroll3->setEnabled(closed);
    stopcmd->setEnabled(!closed);
    Start->setEnabled(closed);
}

void Form1::showRecords() {
    if (model_.recordCountShown())
        totalrec->setText(QStringLiteral("Total Records: ") +
                          QString::number(model_.recordCount()));
    fg->refresh();
}

void Form1::showReceiver() {
    const FrameAssembler& frame = model_.frame();
    Text2->setText(frame.buffer());
    if (received_)
        Text3->setText(frame.lastCharacter());
}

void Form1::Form_Load() {
    setFlex();
    if (!settings_.problem().isEmpty())
        reporter_->report(
            Source::Settings,
            QStringLiteral("The settings file %1 cannot be read: %2. The defaults "
                           "are used.")
                .arg(QDir::toNativeSeparators(settings_.path()), settings_.problem()));
    else if (const QString review = settings_.review(knownSettings()); !review.isEmpty())
        reporter_->report(Source::Settings, review);
    graph_->storeOpened(recordLog_->store());
    fillGrid();
    stopcmd->setEnabled(false);
    setChannelDefaults();
    VScroll3->setValue(1);
    Text4->setText(QStringLiteral("1"));
    refreshControls();
    if (modbus_->settings().autostart)
        Check2->setChecked(true);
    remote_->startUp();
}

void Form1::Form_Unload(int16_t& Cancel) {
    Q_UNUSED(Cancel);
    portControl_->closeForExit();
}

void Form1::closeEvent(QCloseEvent* event) {
    int16_t cancel = 0;
    Form_Unload(cancel);
    if (cancel != 0)
        event->ignore();
    else
        event->accept();
}

void Form1::exit_Click() {
    emit endRequested();
}

void Form1::Start_Click() {
    if (reporter_->attempt(Source::Port, Repeat::Always, [this] { portControl_->start(); }))
        reporter_->recovered(Source::Port);
    refreshControls();
}

void Form1::stopcmd_Click() {
    portControl_->stop();
    refreshControls();
}

void Form1::VScroll3_Change() {
    model_.setPortNumber(int16_t(VScroll3->value()));
    Text4->setText(QString::number(VScroll3->value()));
}

void Form1::VScroll1_Change(int16_t Index) {
    const auto i = size_t(Index);
    channelSettings_->setLimit(Index, int16_t(VScroll1.at(i)->value()));
    Text1.at(i)->setText(QString::number(VScroll1.at(i)->value()));
}

void Form1::VScroll2_Change(int16_t Index) {
    const auto i = size_t(Index);
    channelSettings_->setSetPoint(Index, int16_t(VScroll2.at(i)->value()));
    Text5.at(i)->setText(QString::number(VScroll2.at(i)->value()));
}

void Form1::MSComm1_OnComm() {
    received_ = true;
    reporter_->attempt(Source::Port, Repeat::OncePerStreak, [this] { receiver_->takeCharacter(); });
}

void Form1::setFlex() {
    recordLog_->open();
}

void Form1::fillGrid() {
    recordLog_->load();
}

// A frame that cannot be stored stays in the grid and is reported once per streak of
// failures; the alarm and heater pass still runs for the character that completed it.
// The first frame stored again says when logging resumed and how many frames were lost.
void Form1::logFrame() {
    if (reporter_->attempt(Source::Store, Repeat::OncePerStreak,
                           [this] { recordLog_->logFrame(); }))
        reporter_->recovered(Source::Store, recordLog_->store().takeResumedNews());
}

void Form1::superviseChannels() {
    supervisor_->supervise();
}

void Form1::setChannelDefaults() {
    channelSettings_->setDefaults();
    showSettings();
    showChannels();
}

void Form1::Command1_Click() {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Confirmation Box"),
                    QStringLiteral("U will lose all previous records..Do u want to continue??"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (box.exec() == QMessageBox::Yes)
        delRec();
}

void Form1::delRec() {
    reporter_->attempt(Source::Store, Repeat::Always, [this] { recordLog_->deleteAll(); });
    refreshControls();
}

void Form1::Command2_Click() {
    Form2::Command2_Click(this);
}
