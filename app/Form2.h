#pragma once

#include <QDialog>

class QLabel;
class RoundedRectangle;

// The About box: names the program, credits its author and links to the author's web
// address. It keeps no state; every showing is a fresh box.
class Form2 : public QDialog {
    Q_OBJECT
public:
    static constexpr int clientWidth = 353;
    static constexpr int clientHeight = 125;

    explicit Form2(QWidget* parent = nullptr);

    // The main window's About button: shows a fresh box modally over the main window and
    // returns when the operator has closed it.
    static void Command2_Click(QWidget* mainWindow);

    // Hands a web address to the desktop's default handler. It neither waits for the
    // handler nor reports a failure. An address without a scheme is handed over as http.
    static void HyperJump(const QString& url);

    QLabel* Image1 = nullptr;
    RoundedRectangle* Shape1 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Label5_Click();
};
