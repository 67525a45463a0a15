#pragma once

#include <QPixmap>
#include <QWidget>

// An image area: shows its picture unscaled from its top-left corner, growing to the
// picture's size. It never shrinks again: where a smaller picture leaves room, its own
// back colour shows, so swapping pictures of slightly different sizes never has the
// panel behind it drawn again. Showing the picture it already shows changes nothing and
// repaints nothing.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);

    void setPicture(const QPixmap& picture);
    const QPixmap& picture() const { return picture_; }

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
};
