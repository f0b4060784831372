// Loading an untrusted song image file, or compiling a song source, before the engine sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/song_image.h"
#include "engine/tempo_map.h"
#include "tools/songtool/song_source.h"

struct LoadedImage {
    std::vector<uint8_t> bytes;
    SongDescription song;
    std::vector<std::string> machineNames;  // names from the source, or the decompiler's names
    std::string title;                      // from the source; empty for an image
    int beatsPerBar = TempoMap::kDefaultBeatsPerBar;  // from the source; 4 for an image
    std::vector<CompiledSong::Section> sections;      // the arrangement's; none for an image
    std::vector<std::string> sampleFiles;             // the sample files a source read

    TempoMap tempoMap() const { return TempoMap(song, beatsPerBar); }
};

// Reads and validates `path`; on failure prints one line "songtool: PATH: byte N: problem".
std::optional<LoadedImage> loadImageFile(const std::string& path);

// True for paths that name a song source rather than an image (".toml").
bool isSongSource(const std::string& path);

// An image file, or a song source compiled in memory with `arrangement` (warnings and errors
// printed on stderr).
std::optional<LoadedImage> loadSongInput(const std::string& path, const std::string& arrangement);

// A compiled song source in the form the commands work on.
LoadedImage loadedFromCompiled(CompiledSong compiled);

// Writes bytes to a file; on failure prints "songtool: PATH: reason" and returns false.
bool writeOutputFile(const std::string& path, const std::vector<uint8_t>& bytes);
