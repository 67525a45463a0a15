#pragma once

// How far the frame in progress is from its end, judged by the length of the last frame
// that came whole: frames of one board are nearly all of one length, so a line that keeps
// streaming can be read when the frame has come, not sooner and not much later.
class FramePace {
public:
    // One character was taken: whether a frame was in progress after it (its "N" included),
    // and whether it completed one.
    void take(bool inFrame, bool frameComplete);
    // A frame in progress was dropped.
    void abandon();

    // Characters still to come before the frame in progress ends, at least 1; a whole
    // frame when none is in progress; -1 while no frame has come whole.
    int charactersToFrameEnd() const;

private:
    int sinceStart_ = 0;
    int lastLength_ = -1;
};
