#include "app/Form1.h"

#include "app/Artwork.h"
#include "app/Controls.h"
#include "app/Fonts.h"
#include "app/Form2.h"
#include "app/ReadingDisplay.h"
#include "app/WorkbookExport.h"
#include "link/SerialPort.h"
#include "link/TextField.h"
#include "records/FlexGrid.h"
#include "supervision/AlarmLamp.h"
#include "supervision/PictureBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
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

} // namespace

Form1::Form1(SerialPort& port, const QString& storePath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
    , MSComm1(port) {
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

    reporter_ = new FailureReporter(this);
    portControl_ = std::make_unique<PortControl>(
        PortControl::Controls{VScroll3, Text4, Start, stopcmd}, MSComm1);
    channelSettings_ = std::make_unique<ChannelSettings>(
        ChannelSettings::Controls{VScroll1, Text1, VScroll2, Text5, Image1, hof}, indices_);
    supervisor_ = std::make_unique<ChannelSupervisor>(
        ChannelSupervisor::Controls{Label1, VScroll1, VScroll2, a1, Image1, hof, hon}, MSComm1,
        indices_);
    recordLog_ = std::make_unique<RecordLog>(RecordLog::Controls{fg, totalrec, Label1}, storePath);
    receiver_ = std::make_unique<FrameReceiver>(
        FrameReceiver::Controls{Text2, Text3, Label1}, MSComm1,
        FrameReceiver::Steps{[this] { logFrame(); }, [this] { supervisor_->superviseChannels(); }});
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

    fg = new FlexGrid(this);
    fg->setGeometry(0, 32, 313, 441);
    fg->setFont(arial(8.25));

    totalrec = makeLabel(QString(), {80, 480, 153, 25},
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
    // The check boxes carry no behaviour: nothing is attached to them or reads them.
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
    Label1[i] = makeLabel<ReadingDisplay>(
        QString(), {88, 24, 33, 25}, {black, QColor(255, 255, 128), arial(14.25, true)}, panel);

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
        ChannelSettings::defineMirror(*row.mirror);
        *row.adjuster = makeScrollBar({128, row.y, 17, 25}, panel);
        ChannelSettings::defineAdjuster(*row.adjuster);
    }

    a1[i] = new AlarmLamp(panel);
    a1[i]->setGeometry(16, 176, 25, 33);
    Image1[i] = new PictureBox(panel);
    Image1[i]->setGeometry(88, 176, 49, 17);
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

void Form1::wireHandlers() {
    connect(exit, &QPushButton::clicked, this, &Form1::exit_Click);
    connect(Start, &QPushButton::clicked, this, [this] {
        if (reporter_->attempt(Source::Port, Repeat::Always,
                               [this] { portControl_->Start_Click(); }))
            reporter_->recovered(Source::Port);
    });
    connect(stopcmd, &QPushButton::clicked, this, [this] { portControl_->stopcmd_Click(); });
    connect(VScroll3, &QScrollBar::valueChanged, this, [this] { portControl_->VScroll3_Change(); });
    for (int16_t index = 0; index < 16; ++index)
        connect(VScroll1[size_t(index)], &QScrollBar::valueChanged, this,
                [this, index] { channelSettings_->VScroll1_Change(index); });
    for (int16_t index = 0; index < 8; ++index)
        connect(VScroll2[size_t(index)], &QScrollBar::valueChanged, this,
                [this, index] { channelSettings_->VScroll2_Change(index); });
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(&MSComm1, &SerialPort::OnComm, this, &Form1::MSComm1_OnComm);
    connect(fg, &FlexGrid::readFailed, this,
            [this](const QString& message) { reporter_->reportStreak(Source::Store, message); });
    connect(&MSComm1, &SerialPort::lost, this, [this](const QString& reason) {
        receiver_->lineLost();
        portControl_->portLost();
        reporter_->report(Source::Port, reason);
    });
}

void Form1::Form_Load() {
    recordLog_->setFlex();
    recordLog_->fillGrid();
    stopcmd->setEnabled(false);
    channelSettings_->setChannelDefaults();
    VScroll3->setValue(1);
    Text4->setText(QStringLiteral("1"));
}

void Form1::Form_Unload(int16_t& Cancel) {
    Q_UNUSED(Cancel);
    portControl_->Form_Unload();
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

void Form1::MSComm1_OnComm() {
    reporter_->attempt(Source::Port, Repeat::OncePerStreak,
                       [this] { receiver_->MSComm1_OnComm(); });
}

// A frame that cannot be stored stays in the grid and is reported once per streak of
// failures; the alarm and heater pass still runs for the character that completed it.
void Form1::logFrame() {
    if (reporter_->attempt(Source::Store, Repeat::OncePerStreak,
                           [this] { recordLog_->logFrame(); }))
        reporter_->recovered(Source::Store);
}

void Form1::Command1_Click() {
    reporter_->attempt(Source::Store, Repeat::Always, [this] { recordLog_->Command1_Click(); });
}

void Form1::Command2_Click() {
    Form2::Command2_Click(this);
}
