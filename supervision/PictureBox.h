#pragma once

#include <QPixmap>
#include <QWidget>

// An image area: shows its picture unscaled from its top-left corner and takes the
// picture's size. Showing the picture it already shows changes nothing and repaints
// nothing, so the pass may hand it the same picture on every received character.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);

    void setPicture(const QPixmap& picture);
    const QPixmap& picture() const { return picture_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
};
