// The songtool subcommands. Each returns the process exit code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "song/tempo_map.h"
#include "tools/songtool/image_file.h"

class Engine;

struct CompileOptions {
    std::string sourcePath;
    std::string arrangement;
    std::string outputPath;    // empty: SONG-ARRANGEMENT.img in the working directory
};

struct DecompileOptions {
    std::string imagePath;
    std::string outputPath;   // empty: the source goes to stdout and side files to the working directory
};

struct InputOptions {
    std::string path;          // an image, or a song source (.toml)
    std::string arrangement;   // for a song source
};

struct CheckOptions {
    InputOptions input;
    bool render = true;        // render the song to find clipping
};

struct GraphOptions {
    InputOptions input;
    std::string outputPath;    // empty or "-": dot text on stdout; *.svg, *.png: drawn by Graphviz
};

struct StemOptions {
    std::vector<std::string> mute;   // slot numbers or names
    std::vector<std::string> solo;
};

struct RenderOptions {
    InputOptions input;
    std::string outputPath;
    int blockFrames = 0;
    StemOptions stems;
    std::string from;          // times: TICK, M:SS[.mmm] or bBAR[.BEAT[.TICK]]
    std::string to;
    bool floatSamples = false; // 32-bit float WAV of the values before the 16-bit rounding
};

struct LoudnessOptions {
    std::string path;          // an audio file, an image or a song source
    std::string arrangement;
    StemOptions stems;         // for a song
};

struct PlayOptions {
    InputOptions input;
    std::string from;
    std::string to;
    std::string loop;          // FROM:TO
    bool watch = false;        // compile the source anew at every save
};

int runCompile(const CompileOptions& options);
int runDecompile(const DecompileOptions& options);
int runCheck(const CheckOptions& options);
int runInfo(const InputOptions& options);
int runGraph(const GraphOptions& options);
int runRender(const RenderOptions& options);
int runPlay(const PlayOptions& options);
int runLoudness(const LoudnessOptions& options);

// ---- shared by the commands, and tested ----

// A time on the command line to a tick: TICK, M:SS[.mmm] (the tick playing at that time) or
// bBAR[.BEAT[.TICK]] (counted from 1, `beatsPerBar` beats to the bar). Nothing, with `error`
// set, when the text is none of these or lies beyond the song.
std::optional<int> parseTimeToTick(const std::string& text, const SongDescription& song, std::string& error,
                                   int beatsPerBar = TempoMap::kDefaultBeatsPerBar);

// Machine slots named by slot numbers or by the names that songtool info lists (empty items are
// skipped); nothing, with `error` set to one line that offers the nearest name, for an unknown
// one. The Master resolves to slot 0 like any machine: each caller says why it takes none.
std::optional<std::vector<int>> resolveMachines(const std::vector<std::string>& items, const LoadedImage& loaded,
                                                std::string& error);

// The slots whose sends a stem render mutes: the muted ones, and with a solo list every machine
// that is not heard: a soloed machine is heard with every machine it feeds on the way to the
// Master, and a soloed effect also with every machine that feeds it.
std::vector<int> stemMutedSlots(const SongDescription& song, const std::vector<int>& mute, const std::vector<int>& solo);

// "lead+bass", "no-kick", "lead-no-echo": the stem in default output names.
std::string stemName(const LoadedImage& loaded, const std::vector<int>& mute, const std::vector<int>& solo);

// The slots whose sends the --mute and --solo lists silence; nothing, after one line on stderr,
// for an unknown machine or the Master in a list. `stemLabel`, when given, receives the stem's name.
std::optional<std::vector<int>> stemMutes(const LoadedImage& loaded, const StemOptions& stems, std::string* stemLabel = nullptr);

// An engine for the song with the stem's sends muted; nullptr, after one line on stderr, when
// stemMutes refuses the lists.
std::unique_ptr<Engine> prepareEngine(const LoadedImage& loaded, const StemOptions& stems, std::string* stemLabel = nullptr);

// The dot text of the machine graph.
std::string graphDot(const LoadedImage& loaded);

// The warnings of `check` that need no rendering.
std::vector<std::string> staticWarnings(const LoadedImage& loaded);
