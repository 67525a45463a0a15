#pragma once

#include <QString>
#include <QStringView>
#include <QWidget>

// A text field that shows a text: the value being assembled and the last character
// taken, in fields that lie outside the window and are never seen. Setting a text only
// stores it and asks for a repaint where the field can be seen; it never lays out or
// edits like an input field.
class TextField : public QWidget {
    Q_OBJECT
public:
    explicit TextField(const QString& text = QString(), QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(QStringView text);
    void clear() { setText(QString()); }

    // Several lines, wrapped at the field's width.
    void setMultiLine(bool multiLine);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    bool multiLine_ = false;
};
