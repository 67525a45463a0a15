#pragma once

#include <QDialog>

// The About box.
class Form2 : public QDialog {
    Q_OBJECT
public:
    explicit Form2(QWidget* parent = nullptr);
};
