// Reading a song image file, or compiling a song source, before the engine sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "song/song_image.h"
#include "song/tempo_map.h"
#include "tools/songtool/language/song_source.h"

struct LoadedImage {
    std::vector<uint8_t> bytes;
    SongDescription song;
    std::vector<std::string> machineNames;  // names from the source, or the decompiler's names
    std::string title;                      // from the source; empty for an image
    int beatsPerBar = TempoMap::kDefaultBeatsPerBar;  // from the source; 4 for an image
    bool fromSource = false;
    std::string songName;                   // the input's file name without folder and extension
    std::string arrangement;                // the arrangement compiled; empty for an image
    std::vector<SectionSpan> sections;      // the arrangement's sections; empty for an image
    std::vector<std::string> sampleFiles;   // the sample files a source read

    TempoMap tempoMap() const { return TempoMap(song, beatsPerBar); }
};

// Reads and validates `path` ("-": stdin); on failure prints one line "songtool: PATH: byte N: problem".
std::optional<LoadedImage> loadImageFile(const std::string& path);

// True for a song source: a path that ends in ".toml", or a file of text (an image, an audio
// file or a file that cannot be read is none).
bool isSongSource(const std::string& path);

// An image file, or a song source compiled in memory with `arrangement` (warnings and errors
// printed on stderr). A file ending in ".toml" is a source; any other file, and stdin ("-"),
// is told by its content: an image when it starts as one, a source when it is text.
std::optional<LoadedImage> loadSongInput(const std::string& path, const std::string& arrangement);

// A song compiled from a source to the form the commands take.
LoadedImage loadedFromCompiled(CompiledSong compiled, const std::string& songName);
