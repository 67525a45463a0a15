#include "bench/BenchStation.h"

#include "bench/BenchSupport.h"

#include <QApplication>
#include <QPushButton>

BenchStation::BenchStation(const QString& name, Pacing pacing)
    : folder_(scratchFolder(name))
    , pacing_(pacing)
    , window_(port_, storePath()) {
    window_.Form_Load();
    window_.show();
    window_.Start->click();
    QApplication::processEvents();
}

void BenchStation::receive(const QByteArray& character) {
    port_.receive(character);
    QApplication::processEvents();
    if (pacing_ != Pacing::Line || ++sinceRefresh_ < charactersPerRefresh)
        return;
    sinceRefresh_ = 0;
    ++refreshes_;
    window_.refreshControls();
    QApplication::processEvents();
}
