// The song model: a song source's machines, graph, patterns, sections and arrangements as read
// from its TOML tree, checked but not yet laid out in rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "song/song_image.h"
#include "song/tempo_map.h"
#include "tools/songtool/language/cells.h"
#include "tools/songtool/language/parameter_names.h"
#include "tools/songtool/language/song_grammar.h"
#include "tools/songtool/language/source_files.h"
#include "tools/songtool/language/source_tree.h"

inline constexpr size_t kMaxImageBytes = 256u << 20;  // rows and samples together, as songtool reads images

struct MachineSource {
    std::string name;
    SourceLocation where;
    MachineType type = MachineType::Master;
    int tracks = 1;
    std::vector<std::pair<int, uint8_t>> params;  // row byte, value
    enum class Rows { Default, Song, Fixed } rowsMode = Rows::Default;
    int fixedRows = 0;
    enum class Window { Auto, All, Fixed } windowMode = Window::Auto;
    int windowFirst = 0, windowLast = 0;
    std::optional<int> releaseTicks;
    bool transpose = true;
    std::vector<SampleRecord> samples;
    std::vector<std::string> sampleFiles;  // the files the samples were read from, as opened
};

struct PatternSource {
    std::string name;
    SourceLocation where;
    std::vector<Token> columns;
    std::vector<std::vector<Token>> lines;
    int length = 0;
};

// Placements per machine slot, in the order written.
using PlacementMap = std::map<int, std::vector<Placement>>;

struct SectionSource {
    std::string name;
    SourceLocation where;
    int64_t ticks = 0;
    PlacementMap placements;
};

struct ArrangementSource {
    std::string name;
    SourceLocation where;
    int64_t ticks = 0;
    std::vector<SectionUse> sections;
    PlacementMap placements;
};

struct SongModel {
    SongDescription song;  // the header's tempo, the master rows and the connections so far
    std::string title;
    int beatsPerBar = TempoMap::kDefaultBeatsPerBar;
    std::vector<std::string> names;        // per slot; "Master" for slot 0
    std::vector<MachineSource> machines;   // per slot; slot 0 stands for the Master
    std::vector<SourceLocation> connectionWhere;  // per connection
    std::optional<std::vector<uint8_t>> explicitOrder;
    SourceLocation workOrderWhere;
    std::map<std::string, PatternSource> patterns;
    std::map<std::string, SectionSource> sections;
    std::map<std::string, ArrangementSource> arrangements;
    std::vector<std::string> arrangementNames;  // in source order
    size_t sampleBytes = 0;
};

// Reads the whole source, its samples from `files`. Throws SourceFailure at the first problem.
SongModel readSongModel(const SourceTree& source, const SourceFiles& files);

// Reads one [[machine]] table. `names` holds the names of the slots before it and gains this
// one's; the bytes of its samples are added to `sampleBytes`.
MachineSource readMachine(const SourceTree& source, const SourceTree::Value& entry, std::vector<std::string>& names,
                          const SourceFiles& files, size_t& sampleBytes);

// What a pattern cell writes in `column`; fails at the cell when the column does not take it.
CellValue cellValue(const SourceTree& source, const Token& cell, const ColumnInfo& column);
