#include "app/Form2.h"

#include "app/Artwork.h"
#include "app/Controls.h"
#include "app/Fonts.h"
#include "widgets/RoundedRectangle.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QUrl>

namespace {

// A narrow title bar with the close button only, kept out of the taskbar.
constexpr Qt::WindowFlags toolWindowFlags =
    Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

LabelLook look(const QColor& text, const QFont& font) {
    return {SystemColour::buttonFace(), text, font};
}

} // namespace

Form2::Form2(QWidget* parent)
    : QDialog(parent, toolWindowFlags) {
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(clientWidth, clientHeight);
    setModal(true);
    setBackColour(this, SystemColour::buttonFace());

    Image1 = new QLabel(this);
    Image1->setGeometry(272, 48, 32, 32);
    // The program's icon, not the box's own window icon (it has none).
    Image1->setPixmap(::windowIcon());

    // Wider than the box: the right end is cut off by the box's edge, so only the left
    // end shows rounded.
    Shape1 =
        new RoundedRectangle({0, 88, 361, 9}, QColor(152, 183, 192), SystemColour::window(), this);

    const QFont linkFont = designFont(QStringLiteral("Arial"), 9.75);
    const QFont creditFont = designFont(QStringLiteral("MS Sans Serif"), 12, true);
    Label5 = makeLabel(QStringLiteral("calvenor.example.org/"), {208, 104, 137, 17},
                       look(QColor(0, 0, 128), linkFont), this);
    Label5->setCursor(handCursor());
    Label5->installEventFilter(this);
    Label1 = makeLabel(
        QStringLiteral("Calvenor"), {8, 8, 345, 33},
        look(QColor(94, 119, 162), designFont(QStringLiteral("Comic Sans MS"), 14.25, true, true)),
        this);
    Label2 = makeLabel(QStringLiteral("Done By:"), {32, 56, 81, 25},
                       look(QColor(0, 0, 255), creditFont), this);
    Label3 = makeLabel(QStringLiteral("Calvenor Lab"), {112, 56, 113, 25},
                       look(QColor(0, 128, 0), creditFont), this);
    Label4 = makeLabel(QStringLiteral("Email:  lab@example.org"), {8, 104, 169, 17},
                       look(QColor(73, 75, 84), linkFont), this);
}

void Form2::Command2_Click(QWidget* mainWindow) {
    Form2 box(mainWindow);
    box.exec();
}

void Form2::HyperJump(const QString& url) {
    // The desktop starts its handler and returns at once; whether the address opens is
    // the handler's business, so the result is not looked at.
    QDesktopServices::openUrl(QUrl::fromUserInput(url));
}

bool Form2::eventFilter(QObject* watched, QEvent* event) {
    // A click is a left-button release over the label that was pressed.
    if (watched == Label5 && event->type() == QEvent::MouseButtonRelease) {
        const auto* release = static_cast<QMouseEvent*>(event);
        if (release->button() == Qt::LeftButton &&
            Label5->rect().contains(release->position().toPoint()))
            Label5_Click();
    }
    return QDialog::eventFilter(watched, event);
}

void Form2::Label5_Click() {
    HyperJump(Label5->text());
}
