// What songtool play's listener heard, checked against offline renders: the song of the stress
// test, the listener's actions as the test logged them, and the check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/song_image.h"

// Eight bars: a drum and a lead straight into the Master (so that muting them changes the mix
// and nothing else), and a pad through a stutter, an echo and a reverb (the state an edit
// carries on). Slots are fixed.
struct StressSong {
    static constexpr int kTicks = 128;
    static constexpr int kTickFrames = 4828;  // 2,646,000 / (137 × 4)
    static constexpr int kDrum = 1;
    static constexpr int kLead = 2;
    static constexpr int kPad = 3;
};
SongDescription stressSong();

struct PlayEvent {
    enum Kind { Seek, Pause, Resume, LoopOn, LoopOff, Mask, Edit, Settle };
    Kind kind = Seek;
    int64_t frame = 0;  // Seek: the song frame playback goes to
    int mask = 0;       // Mask: bit 0 the drum muted, bit 1 the lead
    int version = 0;    // Edit: the index of the new version
    int loopFirst = 0;  // LoopOn: the loop's ticks
    int loopEnd = 0;
    int64_t at = 0;     // frames heard when it happened
};

struct HeardCheck {
    std::string fault;  // empty when everything heard is explained
    int edits = 0;      // switches to a newer version at the same song frame
    int jumps = 0;      // seeks and resumes
    int wraps = 0;      // turns at a loop's end
};

// `heard`: interleaved stereo as the cursor played it; `versions`: the song versions in the
// order the edits brought them (the first is the one playback started with, from tick 0).
HeardCheck checkHeard(const std::vector<int16_t>& heard, const std::vector<PlayEvent>& events,
                      const std::vector<SongDescription>& versions);
