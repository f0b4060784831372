#include "tools/songtool/play/edit_target.h"

EditTarget editTarget(const TempoMap& tempo, int64_t listenerFrame, int listenerLap,
                      const std::optional<std::pair<int, int>>& loop, int partsAt, int64_t leadFrames) {
    const int here = static_cast<int>(tempo.tickAtFrame(listenerFrame));
    const bool inLoop = loop && loop->first <= here && here < loop->second;
    int64_t ahead = listenerFrame + leadFrames;
    EditTarget target{0, listenerLap};
    if (inLoop) {
        const int64_t start = tempo.tickStartFrame(loop->first), end = tempo.tickStartFrame(loop->second);
        if (ahead >= end && end > start) {
            ahead = start + (ahead - end) % (end - start);
            ++target.lap;
        }
    }
    target.tick = static_cast<int>(tempo.tickAtFrame(ahead));
    if (tempo.tickStartFrame(target.tick) < ahead) ++target.tick;  // whole ticks
    if (inLoop && target.tick >= loop->second) {
        target.tick = loop->first;
        target.lap = listenerLap + 1;
    }
    // Within the lap it takes over in: a part further on that the loop turns back before is
    // never heard from there.
    if (partsAt >= target.tick && (!inLoop || partsAt < loop->second)) target.tick = partsAt;
    return target;
}
