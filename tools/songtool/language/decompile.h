// Song image to song source: a readable source that compiles back to the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "song/song_image.h"

struct DecompiledSource {
    std::string text;
    // Files that the source refers to (raw sample data), by path relative to the source.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> sideFiles;
};

// The names that a decompiled source gives the slots: "Master", then the kind's short name
// and a count per kind ("monsta1", "monsta2", "delay1", ...).
std::vector<std::string> defaultMachineNames(const SongDescription& song);

// `sideFilePrefix` starts the names of the side files ("full_" gives "full_sampler1_slot0.gsm").
DecompiledSource decompileSong(const SongDescription& song, const std::string& sideFilePrefix);
