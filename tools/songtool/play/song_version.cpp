/*
 * Builds one playable version of a loaded image: its start engine and tempo map, a section list,
 * and the slots of the note-playing machines that the digit keys select.
 */
#include "tools/songtool/play/song_version.h"

#include <algorithm>

namespace {

constexpr int kBarsPerStretch = 8;        // an image has no sections: 8-bar stretches
constexpr size_t kListedInstruments = 10;  // the digits 0-9

}  // namespace

SongVersion::SongVersion(LoadedImage image)
    : loaded(std::move(image)), start(startEngine(loaded.song)), tempo(loaded.tempoMap()), sections(loaded.sections) {
    if (sections.empty()) {
        const int64_t stretch = kBarsPerStretch * tempo.ticksPerBar();
        // With ticksPerBar 96, each stretch is 768 ticks, so a 1000-tick song gets sections at 0
        // (768 long) and 768 (232 long); max(1, …) still gives a song with no ticks one section.
        for (int64_t first = 0; first < std::max(1, tempo.tickCount()); first += stretch) {
            const int64_t end = std::min<int64_t>(first + stretch, tempo.tickCount());
            sections.push_back({"bars " + std::to_string(tempo.barOfTick(first).bar) + "-" +
                                    std::to_string(tempo.barOfTick(std::max<int64_t>(first, end - 1)).bar),
                                first, end - first});
        }
    }
    // Starts at slot 1 and keeps only the first ten machines that play notes.
    for (int slot = 1; slot < loaded.song.machineCount() && instruments.size() < kListedInstruments; ++slot) {
        if (playsNotes(loaded.song.machineTypes[slot])) instruments.push_back(slot);
    }
}

int SongVersion::sectionAt(int tick) const {
    // The last section in list order whose start is at or before tick; a tick before every section
    // gets 0.
    int index = 0;
    for (size_t s = 0; s < sections.size(); ++s) {
        if (sections[s].startTick <= tick) index = static_cast<int>(s);
    }
    return index;
}

int SongVersion::barStart(int tick) const {
    return static_cast<int>(tempo.tickOfBar({tempo.barOfTick(tick).bar, 1, 1}));
}
