#include "app/Form1.h"

#include "alarms/Alarms.h"
#include "alarmview/AlarmController.h"
#include "app/Artwork.h"
#include "app/Controls.h"
#include "app/Fonts.h"
#include "app/Form2.h"
#include "app/WorkbookExport.h"
#include "graph/GraphController.h"
#include "graph/GraphSettings.h"
#include "remote/RemoteLogging.h"
#include "station/Station.h"
#include "supervision/ChannelSettings.h"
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

} // namespace

Form1::Form1(Station& station, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
    , station_(station) {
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
    station_.reports().setSink(reporter_);
    station_.knowSettings(QString::fromLatin1(GraphSettings::section), GraphSettings::keys());
    graph_ = std::make_unique<GraphController>(model(), *Check4, station_.settings(),
                                               station_.state(), station_.reports());
    graph_->setChannelNames(station_.channelNames());
    graph_->follow(station_.trend());
    defineTabOrder();
    new WorkbookExport(Check3, this, station_.files().store, station_.reports(),
                       station_.channelNames());
    wireHandlers();
}

// The station outlives its window: its reports go to standard error again.
Form1::~Form1() {
    station_.reports().setSink(nullptr);
}

StationModel& Form1::model() {
    return station_.model();
}

StationReports& Form1::failures() {
    return station_.reports();
}

void Form1::buildRecordsPanel() {
    Label17 = makeLabel(QStringLiteral("      R  E  C  O  R  D  S"), {0, 0, 313, 33},
                        {SystemColour::buttonText(), QColor(255, 192, 255),
                         designFont(QStringLiteral("Times New Roman"), 20.25, true)},
                        this);
    Label17->setFrameStyle(QFrame::Box | QFrame::Plain);
    Label17->setLineWidth(1);
    Label17->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    fg = new FlexGrid(model().grid(), this);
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
    const ChannelNames& names = station_.channelNames();
    auto* panel = new Panel(names.caption(channel), {position, QSize(161, 209)},
                            SystemColour::activeTitleBar(), this);
    Frame2[i] = panel;
    if (names.named(channel)) {
        // A name wider than the panel's caption is cut short, and shown whole on hovering.
        const int room = panel->width() - 2 * panel->fontMetrics().averageCharWidth();
        panel->setTitle(
            panel->fontMetrics().elidedText(names.caption(channel), Qt::ElideRight, room));
        panel->setToolTip(names.caption(channel));
    }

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
    for (const LabelRow& row : labels) {
        const LabelLook look{row.back, row.text, arial(row.points, row.bold)};
        // A unit the settings give stands where "°c" does, drawn small enough to fit.
        (this->*row.control)[i] =
            row.control == &Form1::Label14 && !names.unit.isEmpty()
                ? makeLabel<FittedLabel>(names.unit, row.geometry, look, panel)
                : makeLabel(QString::fromUtf8(row.caption), row.geometry, look, panel);
    }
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
    RemoteLogging& remote = station_.remote();
    connect(Check1, &QCheckBox::toggled, &remote, &RemoteLogging::setPublishing);
    connect(&remote, &RemoteLogging::publishingChanged, Check1, &QCheckBox::setChecked);
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(fg, &FlexGrid::readFailed, this,
            [this](const QString& message) { failures().reportStreak(Source::Store, message); });
    // A port lost or back is shown at once, not at the next refresh.
    connect(&station_, &Station::portChanged, this, &Form1::refreshControls);
    connect(&station_, &Station::storeOpened, this, [this] { graph_->follow(station_.trend()); });
    // "Log into Labview": ticked, the Modbus server runs; one that cannot start unticks.
    connect(Check2, &QCheckBox::toggled, this, [this](bool ticked) {
        if (!station_.setModbus(ticked))
            Check2->setChecked(false);
    });
    connect(&station_, &Station::modbusChanged, Check2, &QCheckBox::setChecked);

    // The controls follow the model at most refreshesPerSecond times a second: a burst
    // of characters or frames is drawn once.
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, &Form1::refreshControls);
    connect(&model(), &StationModel::changed, this, &Form1::modelChanged);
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
        const ChannelState& channel = model().channel(chan);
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
        show(VScroll1[size_t(index)], station_.limit(index));
    for (int chan = 0; chan < StationModel::channelCount; ++chan)
        show(VScroll2[size_t(chan)], model().channel(chan).setPoint);
}

void Form1::showPort() {
    const bool closed = model().port() == PortState::Closed;
    VScroll3->setEnabled(closed);
    stopcmd->setEnabled(!closed);
    Start->setEnabled(closed);
}

void Form1::showRecords() {
    if (model().recordCountShown())
        totalrec->setText(QStringLiteral("Total Records: ") +
                          QString::number(model().recordCount()));
    fg->refresh();
}

void Form1::showReceiver() {
    const FrameAssembler& frame = model().frame();
    Text2->setText(frame.buffer().toString());
    if (station_.received())
        Text3->setText(frame.lastCharacter());
}

void Form1::Form_Load() {
    setFlex();
    fillGrid();
    stopcmd->setEnabled(false);
    setChannelDefaults();
    VScroll3->setValue(1);
    Text4->setText(QStringLiteral("1"));
    refreshControls();
    if (station_.alarms().enabled() && !alarmView_)
        alarmView_ = new AlarmController(station_.alarms(), *this);
    station_.startFeatures();
}

void Form1::Form_Unload(int16_t& Cancel) {
    Q_UNUSED(Cancel);
    station_.closeForExit();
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
    station_.start();
    refreshControls();
}

void Form1::stopcmd_Click() {
    station_.stop();
    refreshControls();
}

void Form1::VScroll3_Change() {
    station_.setPortNumber(VScroll3->value());
    Text4->setText(QString::number(VScroll3->value()));
}

void Form1::VScroll1_Change(int16_t Index) {
    const auto i = size_t(Index);
    station_.setLimit(Index, int16_t(VScroll1.at(i)->value()));
    Text1.at(i)->setText(QString::number(VScroll1.at(i)->value()));
}

void Form1::VScroll2_Change(int16_t Index) {
    const auto i = size_t(Index);
    station_.setSetPoint(Index, int16_t(VScroll2.at(i)->value()));
    Text5.at(i)->setText(QString::number(VScroll2.at(i)->value()));
}

void Form1::setFlex() {
    station_.setFlex();
}

void Form1::fillGrid() {
    station_.fillGrid();
}

void Form1::setChannelDefaults() {
    station_.setChannelDefaults();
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
    station_.delRec();
    refreshControls();
}

void Form1::Command2_Click() {
    Form2::Command2_Click(this);
}
