// Loading an untrusted song image file: read, then validated before the engine sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/song_image.h"

struct LoadedImage {
    std::vector<uint8_t> bytes;
    SongDescription song;
};

// Reads and validates `path`; on failure prints one line "songtool: PATH: byte N: problem".
std::optional<LoadedImage> loadImageFile(const std::string& path);

// Total frames of the song's ticks, following the master track's tempo.
uint64_t songFrames(const SongDescription& song);
