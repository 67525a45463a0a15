/*
 * Checks the program's pictures and cursor pixel by pixel, and the About box for its layout, its
 * texts and its link. Clicks on the link end in Form2::HyperJump, whose addresses go through
 * QDesktopServices to a UrlCatcher, so the tests can compare what was handed over without starting
 * a browser. The catcher is shared by the whole test object: it is registered once, emptied before
 * each test and unregistered at the end. Most of the box tests build their own Form2, while the
 * last one lets Command2_Click create it and watches from a timer.
 */
#include "app/Artwork.h"
#include "app/Controls.h"
#include "app/Fonts.h"
#include "app/Form2.h"
#include "widgets/RoundedRectangle.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QUrl>

// Stands in for the desktop's web handler: collects the addresses handed over.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by its name, given as a string at registration, so it must stay
    // a slot named open that takes one QUrl.
    void open(const QUrl& url) { urls.append(url); }
};

namespace {

// The heater pictures carry no transparency, so their corners must already have this colour.
const QColor backColourOfPictures{206, 207, 197};
const QString designedLink = QStringLiteral("calvenor.example.org/");

// Lets data rows name a control by a string, since the widgets exist only once a test has built
// its own box. An unknown name gives a null pointer.
QWidget* controlNamed(const Form2& box, const QString& name) {
    const QHash<QString, QWidget*> controls = {
        {QStringLiteral("Image1"), box.Image1}, {QStringLiteral("Shape1"), box.Shape1},
        {QStringLiteral("Label1"), box.Label1}, {QStringLiteral("Label2"), box.Label2},
        {QStringLiteral("Label3"), box.Label3}, {QStringLiteral("Label4"), box.Label4},
        {QStringLiteral("Label5"), box.Label5},
    };
    return controls.value(name);
}

// Gathers the distinct pixel values, alpha included, so a transparent pixel counts as a colour of
// its own.
QSet<QRgb> coloursOf(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return colours;
}

bool isOpaque(const QImage& image, int x, int y) {
    return qAlpha(image.pixel(x, y)) == 255;
}

} // namespace

class AboutTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void heaterPicturesAreOpaqueOnTheBackColour_data();
    void heaterPicturesAreOpaqueOnTheBackColour();
    void heaterPicturesShowTheirState();
    void windowIconIsAGreenBoardInSixteenColours();
    void handCursorPointsWithItsFingertip();

    void boxIsAFixedModalToolWindow();
    void labelsTakeTheirDesignedLook_data();
    void labelsTakeTheirDesignedLook();
    void textsAreTheProjectsOwn();
    void pictureShowsTheProgramIcon();
    void colourBarIsCutOffAtTheRightEdge();
    void handCursorShowsOverTheLinkOnly();

    void linkHandsOverItsAddressOnEveryClick();
    void linkHandsOverItsCurrentText();
    void otherClicksHandNothingOver_data();
    void otherClicksHandNothingOver();
    void releaseOffTheLinkHandsNothingOver();
    void hyperJumpAddsASchemeOnlyWhereMissing_data();
    void hyperJumpAddsASchemeOnlyWhereMissing();
    void hyperJumpReportsNothingWhenAnAddressCannotOpen();

    void aboutButtonShowsAFreshModalBoxEachTime();

private:
    UrlCatcher catcher_;
};

void AboutTest::initTestCase() {
    // Catches the web schemes and also ftp and file, so that an address given a wrong scheme of
    // these four is recorded too instead of opening a program on the test machine.
    for (const char* scheme : {"http", "https", "ftp", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher_, "open");
}

void AboutTest::cleanupTestCase() {
    // The handlers point at a member of this object and must be gone before it is destroyed.
    for (const char* scheme : {"http", "https", "ftp", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void AboutTest::init() {
    // Qt Test runs init before each test function and before each data row, so no test sees
    // addresses from an earlier one.
    catcher_.urls.clear();
}

void AboutTest::heaterPicturesAreOpaqueOnTheBackColour_data() {
    QTest::addColumn<QPixmap>("picture");
    QTest::addColumn<QSize>("size");
    QTest::newRow("heater off") << heaterOffPicture() << QSize(61, 24);
    QTest::newRow("heater on") << heaterOnPicture() << QSize(59, 24);
}

void AboutTest::heaterPicturesAreOpaqueOnTheBackColour() {
    QFETCH(QPixmap, picture);
    QFETCH(QSize, size);
    QCOMPARE(picture.size(), size);
    const QImage image = picture.toImage();
    QVERIFY(!image.hasAlphaChannel());
    const QPixelFormat format = image.pixelFormat();
    // The sum leaves out alpha and padding: eight bits for each of red, green and blue.
    QCOMPARE(format.redSize() + format.greenSize() + format.blueSize(), 24);
    const int right = size.width() - 1;
    const int bottom = size.height() - 1;
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)})
        QCOMPARE(image.pixelColor(corner), backColourOfPictures);
}

void AboutTest::heaterPicturesShowTheirState() {
    const QSet<QRgb> off = coloursOf(heaterOffPicture().toImage());
    const QSet<QRgb> on = coloursOf(heaterOnPicture().toImage());
    const QRgb white = qRgb(255, 255, 255);
    const QRgb black = qRgb(0, 0, 0);
    const QRgb red = qRgb(255, 0, 0);
    QVERIFY(off.contains(white));
    QVERIFY(off.contains(black));
    QVERIFY(!off.contains(red));
    QVERIFY(on.contains(red));
    // White occurs in the off picture only and red in the on picture only, so mixing up the two
    // pictures fails here.
    QVERIFY(!on.contains(white));
}

void AboutTest::windowIconIsAGreenBoardInSixteenColours() {
    const QImage icon = windowIcon().toImage();
    QCOMPARE(icon.size(), QSize(32, 32));
    // The transparent pixel value, where there is one, counts towards the sixteen.
    QVERIFY(coloursOf(icon).size() <= 16);

    QHash<QRgb, int> counts;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (isOpaque(icon, x, y))
                ++counts[icon.pixel(x, y)];
    // Dereferencing a QHash iterator gives the value, so max_element compares the pixel counts,
    // and key() then gives the commonest opaque colour.
    const QRgb board = std::max_element(counts.begin(), counts.end()).key();
    QVERIFY2(qGreen(board) > qRed(board) && qGreen(board) > qBlue(board),
             qPrintable(QColor(board).name()));
    // A third of 32 by 32 pixels is 341 in whole numbers, so the board colour must cover at least
    // 342.
    QVERIFY(counts.value(board) > icon.width() * icon.height() / 3);
}

void AboutTest::handCursorPointsWithItsFingertip() {
    const QCursor cursor = handCursor();
    QCOMPARE(cursor.hotSpot(), QPoint(12, 9));
    const QImage hand = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(hand.size(), QSize(32, 32));

    const QSet<QRgb> colours = coloursOf(hand);
    QVERIFY(colours.contains(qRgb(0, 0, 0)));
    QVERIFY(colours.contains(qRgb(255, 255, 255)));
    // Each pixel is fully transparent, opaque black or opaque white. qRgb sets alpha to 255, so a
    // half-transparent black fails as well.
    for (const QRgb colour : colours)
        QVERIFY2(qAlpha(colour) == 0 || colour == qRgb(0, 0, 0) || colour == qRgb(255, 255, 255),
                 qPrintable(QColor::fromRgba(colour).name(QColor::HexArgb)));

    // The fingertip is the hand's highest point, and it is outlined.
    QCOMPARE(hand.pixel(12, 9), qRgb(0, 0, 0));
    // Rows 0 to 8 must be empty. With the black pixel at (12, 9) this makes the hot spot lie on
    // the topmost row of the hand.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < hand.width(); ++x)
            QVERIFY2(!isOpaque(hand, x, y), qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
}

void AboutTest::boxIsAFixedModalToolWindow() {
    Form2 box;
    QCOMPARE(box.windowTitle(), QStringLiteral("About"));
    // The window type is a value of several bits, and Qt::Tool shares some of them with
    // Qt::Dialog. Masking and comparing the whole value tells them apart, which testing a single
    // flag would not.
    QCOMPARE(box.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(box.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!box.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!box.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!box.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    // Equal minimum and maximum sizes are what keep the operator from resizing the box.
    QCOMPARE(box.minimumSize(), QSize(353, 125));
    QCOMPARE(box.maximumSize(), QSize(353, 125));
    QVERIFY(box.isModal());
    QCOMPARE(box.palette().color(QPalette::Window), SystemColour::buttonFace());
}

void AboutTest::labelsTakeTheirDesignedLook_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QFont>("font");
    const QFont small = designFont(QStringLiteral("Arial"), 9.75);
    const QFont credit = designFont(QStringLiteral("MS Sans Serif"), 12, true);
    QTest::newRow("Label5 link") << "Label5" << QRect(208, 104, 137, 17) << QColor(0, 0, 128)
                                 << small;
    // This label starts at 8 and is 345 wide, so it ends exactly at the box's width of 353.
    QTest::newRow("Label1 title") << "Label1" << QRect(8, 8, 345, 33) << QColor(94, 119, 162)
                                  << designFont(QStringLiteral("Comic Sans MS"), 14.25, true, true);
    QTest::newRow("Label2 caption")
        << "Label2" << QRect(32, 56, 81, 25) << QColor(0, 0, 255) << credit;
    QTest::newRow("Label3 credit")
        << "Label3" << QRect(112, 56, 113, 25) << QColor(0, 128, 0) << credit;
    QTest::newRow("Label4 contact")
        << "Label4" << QRect(8, 104, 169, 17) << QColor(73, 75, 84) << small;
}

void AboutTest::labelsTakeTheirDesignedLook() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QColor, text);
    QFETCH(QFont, font);
    Form2 box;
    auto* label = qobject_cast<QLabel*>(controlNamed(box, name));
    // Stops the test here if the name is unknown or belongs to a control that is not a QLabel,
    // before the pointer is used.
    QVERIFY(label);
    QCOMPARE(label->geometry(), geometry);
    QCOMPARE(label->palette().color(QPalette::WindowText), text);
    QCOMPARE(label->palette().color(QPalette::Window), SystemColour::buttonFace());
    QCOMPARE(label->font(), font);
    // Measured with the font the label really has, so a substitute font that is too wide for the
    // designed rectangle shows up here, with the width in the message.
    const int textWidth = QFontMetrics(label->font()).horizontalAdvance(label->text());
    QVERIFY2(
        textWidth <= geometry.width(),
        qPrintable(QStringLiteral("\"%1\" is %2 pixels wide").arg(label->text()).arg(textWidth)));
}

void AboutTest::textsAreTheProjectsOwn() {
    Form2 box;
    QCOMPARE(box.Label1->text(), QStringLiteral("Calvenor"));
    QCOMPARE(box.Label2->text(), QStringLiteral("Done By:"));
    QVERIFY(!box.Label3->text().isEmpty());
    // The two spaces after the colon are part of the text. The domain must be example.org or
    // example.com, or lie below one of them; both are reserved for documentation, so the contact
    // reaches no real mailbox.
    const QRegularExpression contact(
        QStringLiteral("^Email:  [^\\s@]+@([a-z0-9-]+\\.)*example\\.(org|com)$"));
    QVERIFY2(contact.match(box.Label4->text()).hasMatch(), qPrintable(box.Label4->text()));
    // The link is shown without a scheme and with its closing slash; HyperJump puts the scheme in
    // front when it is clicked.
    const QRegularExpression link(QStringLiteral("^([a-z0-9-]+\\.)*example\\.(org|com)/$"));
    QVERIFY2(link.match(box.Label5->text()).hasMatch(), qPrintable(box.Label5->text()));
}

void AboutTest::pictureShowsTheProgramIcon() {
    Form2 box;
    QCOMPARE(box.Image1->geometry(), QRect(272, 48, 32, 32));
    // QPixmap has no comparison of its contents, so both sides are turned into images first.
    QCOMPARE(box.Image1->pixmap().toImage(), windowIcon().toImage());
}

void AboutTest::colourBarIsCutOffAtTheRightEdge() {
    Form2 box;
    // The bar covers x from 0 to 360 and y from 88 to 96, while the box is 353 wide. Its last
    // eight columns, with the rounded right end, are therefore cut off.
    QCOMPARE(box.Shape1->geometry(), QRect(0, 88, 361, 9));
    const QColor fill(152, 183, 192);
    QCOMPARE(box.Shape1->fillColour(), fill);
    QCOMPARE(box.Shape1->borderColour(), SystemColour::window());
    // If the border and the fill had the same colour, the pixel checks below could not tell them
    // apart.
    QVERIFY(SystemColour::window() != fill);

    box.show();
    const QImage shot = box.grab().toImage();
    QCOMPARE(shot.size(), QSize(353, 125));
    const int edge = shot.width() - 1;
    // The border lies inside the bar, around a solid fill.
    QCOMPARE(shot.pixelColor(180, 88), SystemColour::window());
    QCOMPARE(shot.pixelColor(180, 92), fill);
    QCOMPARE(shot.pixelColor(180, 96), SystemColour::window());
    // The left end is rounded: its corner shows the box behind it.
    QCOMPARE(shot.pixelColor(0, 88), SystemColour::buttonFace());
    QCOMPARE(shot.pixelColor(0, 96), SystemColour::buttonFace());
    // The right end lies beyond the box, so the bar runs square into the edge.
    QCOMPARE(shot.pixelColor(edge, 88), SystemColour::window());
    QCOMPARE(shot.pixelColor(edge, 92), fill);
    QCOMPARE(shot.pixelColor(edge, 96), SystemColour::window());
}

void AboutTest::handCursorShowsOverTheLinkOnly() {
    Form2 box;
    QVERIFY(box.Label5->testAttribute(Qt::WA_SetCursor));
    QCOMPARE(box.Label5->cursor().hotSpot(), QPoint(12, 9));
    QCOMPARE(box.Label5->cursor().pixmap().toImage(), handCursor().pixmap().toImage());
    // A child without a cursor of its own shows its parent's, so the box must not set one either,
    // or the hand would appear over the other controls too.
    QVERIFY(!box.testAttribute(Qt::WA_SetCursor));
    for (const char* name : {"Image1", "Shape1", "Label1", "Label2", "Label3", "Label4"})
        QVERIFY2(!controlNamed(box, QString::fromLatin1(name))->testAttribute(Qt::WA_SetCursor),
                 name);
}

void AboutTest::linkHandsOverItsAddressOnEveryClick() {
    Form2 box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(box.Label5, Qt::LeftButton);
    QTest::mouseClick(box.Label5, Qt::LeftButton);
    // The same address twice: the first click neither uses up the link nor changes its text.
    const QUrl expected(QStringLiteral("http://") + designedLink);
    QCOMPARE(catcher_.urls, (QList<QUrl>{expected, expected}));
    QCOMPARE(box.Label5->text(), designedLink);
    QVERIFY(box.isVisible());
}

void AboutTest::linkHandsOverItsCurrentText() {
    Form2 box;
    box.show();
    // Changing the text after the box is shown proves that the address is read from the label at
    // the time of the click.
    box.Label5->setText(QStringLiteral("manual.calvenor.example.org/"));
    QTest::mouseClick(box.Label5, Qt::LeftButton);
    QCOMPARE(catcher_.urls,
             QList<QUrl>{QUrl(QStringLiteral("http://manual.calvenor.example.org/"))});
}

void AboutTest::otherClicksHandNothingOver_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<Qt::MouseButton>("button");
    for (const char* name : {"Image1", "Shape1", "Label1", "Label2", "Label3", "Label4"})
        QTest::newRow(name) << QString::fromLatin1(name) << Qt::LeftButton;
    // The link itself reacts to the left button alone, so the other two buttons are tried on it.
    QTest::newRow("Label5 right button") << "Label5" << Qt::RightButton;
    QTest::newRow("Label5 middle button") << "Label5" << Qt::MiddleButton;
}

void AboutTest::otherClicksHandNothingOver() {
    QFETCH(QString, name);
    QFETCH(Qt::MouseButton, button);
    Form2 box;
    box.show();
    QWidget* control = controlNamed(box, name);
    // Clicks two pixels in from the top left corner of the control, which lies inside even the
    // bar, the lowest control with a height of 9.
    QTest::mouseClick(control, button, {}, QPoint(2, 2));
    QVERIFY(catcher_.urls.isEmpty());
    QVERIFY(box.isVisible());
}

void AboutTest::releaseOffTheLinkHandsNothingOver() {
    Form2 box;
    box.show();
    QTest::mousePress(box.Label5, Qt::LeftButton);
    // The release still goes to the label, which took the press, but its position is four pixels
    // to the left of it. Moving off before letting go cancels the click.
    QTest::mouseRelease(box.Label5, Qt::LeftButton, {}, QPoint(-4, box.Label5->height() / 2));
    QVERIFY(catcher_.urls.isEmpty());
}

void AboutTest::hyperJumpAddsASchemeOnlyWhereMissing_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QUrl>("handedOver");
    QTest::newRow("host and slash")
        << "calvenor.example.org/" << QUrl(QStringLiteral("http://calvenor.example.org/"));
    // A URL parser can take the host before the colon for a scheme, since dots are allowed in one.
    // This row makes sure that http is still put in front when a port follows the host.
    QTest::newRow("host, port and path")
        << "calvenor.example.org:8080/manual"
        << QUrl(QStringLiteral("http://calvenor.example.org:8080/manual"));
    QTest::newRow("http given") << "http://calvenor.example.org/"
                                << QUrl(QStringLiteral("http://calvenor.example.org/"));
    QTest::newRow("https given") << "https://calvenor.example.org/manual"
                                 << QUrl(QStringLiteral("https://calvenor.example.org/manual"));
}

void AboutTest::hyperJumpAddsASchemeOnlyWhereMissing() {
    QFETCH(QString, address);
    QFETCH(QUrl, handedOver);
    // HyperJump is static and is called without a box, so these rows test the address handling
    // alone.
    Form2::HyperJump(address);
    QCOMPARE(catcher_.urls, QList<QUrl>{handedOver});
}

void AboutTest::hyperJumpReportsNothingWhenAnAddressCannotOpen() {
    // The number of top-level windows is compared before and after, so that a message box left
    // open would be noticed.
    const auto windowsBefore = QApplication::topLevelWidgets().size();
    Form2::HyperJump(QString());
    // Blanks alone count as no address: prefixing them with http would hand over an address
    // without a host.
    Form2::HyperJump(QStringLiteral("   "));
    QVERIFY(catcher_.urls.isEmpty());
    QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
    QVERIFY(!QApplication::activeModalWidget());
}

void AboutTest::aboutButtonShowsAFreshModalBoxEachTime() {
    QWidget mainWindow;
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));

    // What the timer saw of the box is kept here, because the checks run after Command2_Click has
    // returned and the box is gone.
    struct Showing {
        // QPointer turns null by itself when the box is deleted, which is how the test learns that
        // it was not merely hidden.
        QPointer<Form2> box;
        bool modalOverMainWindow = false;
        QString link;
    };
    for (int click = 0; click < 2; ++click) {
        Showing seen;
        // Looks at the box while Command2_Click is waiting for it, then closes it as the
        // operator would: by its close button the first time, by the keyboard the second.
        QTimer watcher;
        watcher.setInterval(10);
        // Runs in the event loop that the modal box keeps going inside Command2_Click, as the test
        // function itself is held up there until the box closes.
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto* box = qobject_cast<Form2*>(QApplication::activeModalWidget());
            // Until the box is up, the timer simply tries again 10 ms later.
            if (!box || !box->isVisible())
                return;
            // Stopped before the box is closed, so the watcher cannot fire again and record it
            // twice.
            watcher.stop();
            seen.box = box;
            seen.modalOverMainWindow = box->isModal() && box->parentWidget() == &mainWindow;
            seen.link = box->Label5->text();
            // Spoils the text on purpose: if the second click showed the same box again, its link
            // would differ from designedLink.
            box->Label5->setText(QStringLiteral("changed.example.org/"));
            if (click == 0)
                box->close();
            else
                QTest::keyClick(box, Qt::Key_Escape);
        });
        watcher.start();
        Form2::Command2_Click(&mainWindow);

        // An empty link means that the timer never found a box, so this comes first and names the
        // real cause before the other checks fail.
        QVERIFY2(!seen.link.isEmpty(), "no box was shown while the handler ran");
        QVERIFY(seen.modalOverMainWindow);
        QCOMPARE(seen.link, designedLink);
        QVERIFY2(seen.box.isNull(), "the closed box was kept");
    }
}

QTEST_MAIN(AboutTest)
#include "about_test.moc"
