// Active windows of note-playing machines, computed from their note events and how long each
// event sounds.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "song/machine_kinds.h"
#include "song/song_image.h"

inline constexpr int kMaxRow = 65535;

// A note event of a machine: a note, a note off or a drum strike on a tick.
struct NoteEvent {
    int tick = 0;
    int track = 0;
    bool noteOff = false;
    uint8_t note = 0;
};

// The note events in the rows of a note-playing machine, in tick order.
std::vector<NoteEvent> noteEvents(MachineType type, const MachineBlock& block);

// The window that the compiler gives a note-playing machine: from its first note event to the
// end of the sound of its last, or, with `releaseTicks`, that many ticks after its last event.
// {0, 0} (never worked) without events; {0, 65535} for kinds that do not play notes.
std::pair<int, int> autoWindow(const SongDescription& song, int slot, std::optional<int> releaseTicks = {});
