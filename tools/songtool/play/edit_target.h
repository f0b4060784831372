// Where an edited version of the song takes over from the one playing: a moment ahead of the
// listener (room for the worker to prepare it), going round the loop if there is one; or, if the
// versions part only further on, at the first tick where they part, since until there they
// sound the same (and the engine starts from a checkpoint right there).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "song/tempo_map.h"

struct EditTarget {
    int tick = 0;
    int lap = 0;  // the lap of the loop it takes over in (the listener's, or the next)
};

// `listenerFrame` in lap `listenerLap`; `loop`: its first tick and the tick after its last;
// `partsAt`: the first tick where what may be heard differs from the new version.
EditTarget editTarget(const TempoMap& tempo, int64_t listenerFrame, int listenerLap,
                      const std::optional<std::pair<int, int>>& loop, int partsAt, int64_t leadFrames);
