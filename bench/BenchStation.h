#pragma once

#include "app/Form1.h"
#include "station/Station.h"
#include "support/FakeSerialPort.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// The station as the operator starts it, on the in-memory port, logging to a record file
// in a scratch folder on the build disk, for the benchmarks that stream characters
// through the window.
//
// The characters are handed over back to back, far faster than the line brings them, in
// the bursts the platform's port reads a streaming line in: what the line brings while
// the port rests, which is until the frame in progress is due (a frame, 41 characters
// here; about 45 ms at 9600 baud). After each burst the
// window's events run, as the event loop runs them between two reads. The window
// refreshes its controls from the model on a clock, at most Form1::refreshesPerSecond
// times a second, and the pacing says which clock:
// - Pacing::Line: the line's. A refresh and its repaint run after every
//   1000 / refreshesPerSecond ms of characters at 9600 baud (192 characters), so each
//   character carries the share of refreshing and painting it carries on the real line.
// - Pacing::RealTime: real time passes and the window's own timer refreshes, as it does
//   when characters come as fast as here: one refresh is then spread over the hundreds of
//   times more characters that go through between two refreshes, and what is measured
//   is the character's own path through the receiver, the pass and the event loop.
class BenchStation {
public:
    enum class Pacing { Line, RealTime };

    // 9600 baud, 10 bits a character.
    static constexpr int lineCharactersPerSecond = 960;
    static constexpr int charactersPerRefresh = lineCharactersPerSecond / Form1::refreshesPerSecond;
    static constexpr int charactersPerBurst = 41;

    BenchStation(const QString& name, Pacing pacing);

    void receive(const QByteArray& character);

    const QString& folder() const { return folder_; }
    QString storePath() const { return folder_ + QStringLiteral("/brel.mdb"); }
    FakeSerialPort& port() { return port_; }
    Form1& window() { return window_; }
    // The refreshes run at the line's pace.
    std::int64_t lineRefreshes() const { return refreshes_; }

private:
    QString folder_;
    Pacing pacing_;
    FakeSerialPort port_;
    Station station_;
    Form1 window_;
    int sinceRefresh_ = 0; // characters since the last refresh
    int sinceEvents_ = 0;  // characters since the events last ran
    std::int64_t refreshes_ = 0;
};

// The characters of a text, each ready to hand to the port, so a loop allocates nothing.
std::vector<QByteArray> characterByCharacter(const QByteArray& text);
// A frame of the simulated board's form, 41 characters, its readings away from the set
// points so that every pass sends eight heater commands.
const std::vector<QByteArray>& boardFrame();
