// One version of the song as songtool play holds it: as compiled, with its start engine, its time
// line, its sections and the instruments that the digit keys name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tools/songtool/image_file.h"

struct SongVersion {
    explicit SongVersion(LoadedImage loaded);

    LoadedImage loaded;
    std::unique_ptr<Engine> start;  // at tick 0
    TempoMap tempo;
    std::vector<SectionSpan> sections;  // the arrangement's, or 8-bar stretches
    std::vector<int> instruments;       // the slots that the digits 0-9 name

    // The section that holds `tick`: an index into sections.
    int sectionAt(int tick) const;
    // The first tick of the bar that holds `tick`.
    int barStart(int tick) const;
    const std::string& nameOf(int slot) const { return loaded.machineNames[static_cast<size_t>(slot)]; }
};
