/*
 * Drives a whole station window from an in-memory port, counting characters to decide when events
 * and line-paced refreshes run.
 */
#include "bench/BenchStation.h"

#include "bench/BenchSupport.h"

#include <QApplication>
#include <QPushButton>

BenchStation::BenchStation(const QString& name, Pacing pacing)
    : folder_(scratchFolder(name))
    , pacing_(pacing)
    , station_(port_, storePath())
    , window_(station_) {
    window_.Form_Load();
    window_.show();
    window_.Start->click();
    QApplication::processEvents();
}

void BenchStation::receive(const QByteArray& character) {
    port_.receive(character);
    if (++sinceEvents_ == charactersPerBurst) {
        sinceEvents_ = 0;
        QApplication::processEvents();
    }
    // At the line's pace only, the 192nd character refreshes, 28 characters into the fifth burst;
    // sinceEvents_ keeps its count.
    if (pacing_ != Pacing::Line || ++sinceRefresh_ < charactersPerRefresh)
        return;
    sinceRefresh_ = 0;
    ++refreshes_;
    window_.refreshControls();
    QApplication::processEvents();
}

std::vector<QByteArray> characterByCharacter(const QByteArray& text) {
    std::vector<QByteArray> characters;
    for (const char c : text)
        characters.emplace_back(1, c);
    return characters;
}

// 1 + 8 * 5 = 41 characters: a frame of another length would no longer match charactersPerBurst.
const std::vector<QByteArray>& boardFrame() {
    static const std::vector<QByteArray> frame =
        characterByCharacter("N10.5,60.0,10.5,60.0,10.5,60.0,10.5,60.0,");
    return frame;
}
