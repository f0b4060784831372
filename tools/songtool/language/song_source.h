// The song source compiler: a TOML song source and one of its arrangements to a song image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "song/song_image.h"
#include "song/tempo_map.h"
#include "tools/songtool/language/source_files.h"
#include "tools/songtool/language/source_text.h"

// A section as an arrangement plays it: its name and its ticks in the song.
struct SectionSpan {
    std::string name;
    int64_t startTick = 0;
    int64_t ticks = 0;
};

struct CompiledSong {
    SongDescription song;
    std::string title;
    int beatsPerBar = TempoMap::kDefaultBeatsPerBar;  // the source's beats_per_bar
    std::string arrangement;                 // the arrangement compiled
    std::vector<std::string> arrangements;   // every arrangement of the source
    std::vector<std::string> machineNames;   // per slot; "Master" for slot 0
    std::vector<SectionSpan> sections;       // the arrangement's sections, in order
    std::vector<std::string> warnings;       // "file:line:column: message"
    std::vector<std::string> sampleFiles;    // every sample file read, as opened

};

// Compiles the arrangement `arrangement` (may be empty when the source has exactly one).
// Sample paths are relative to the source file's directory.
std::variant<CompiledSong, SourceError> compileSongFile(const std::string& path, const std::string& arrangement);

// The same from text in memory; `fileName` names it in messages and `files` gives the files it
// names. This is the compiler without a file system.
std::variant<CompiledSong, SourceError> compileSongText(std::string_view text, const std::string& fileName,
                                                        const SourceFiles& files, const std::string& arrangement);

// The same with the files of the file system, relative to `baseDirectory`.
std::variant<CompiledSong, SourceError> compileSongText(std::string_view text, const std::string& fileName,
                                                        const std::string& baseDirectory,
                                                        const std::string& arrangement);
