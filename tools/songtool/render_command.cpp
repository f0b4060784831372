// songtool render: the same engine, tick loop and WAV code as the player, with stems (sends
// muted) and a time range (the engine always runs from tick 0, writing from the cut).
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/offline_render.h"
#include "app/render_mode.h"
#include "app/wav_writer.h"
#include "engine/engine.h"
#include "engine/machine_kinds.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/song_grammar.h"
#include "tools/songtool/windows.h"

namespace {

// The extension is stripped only when the last dot comes after the last slash: "songs/a.song"
// gives "songs/a.wav", while "v1.0/song" keeps the whole path and gives "v1.0/song.wav".
std::string defaultOutputPath(const std::string& inputPath) {
    const size_t slash = inputPath.find_last_of('/');
    const size_t dot = inputPath.find_last_of('.');
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? inputPath.substr(0, dot)
                                 : inputPath;
    return stem + ".wav";
}

// Accepts only a nonnegative decimal of 1 to 12 characters that from_chars consumes in full: "12"
// gives 12, while "12a", "-1" and "" give nullopt; the length cap keeps the value far inside
// int64_t.
std::optional<int64_t> parseWhole(std::string_view text) {
    int64_t value = 0;
    if (text.empty() || text.size() > 12) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// Solo is resolved only after mute succeeds, so error holds the first failure; on either failure
// the message is printed and null returned, and no engine is started.
std::unique_ptr<Engine> prepareEngine(const LoadedImage& loaded, const StemOptions& stems) {
    std::string error;
    const auto mute = resolveMachines(stems.mute, loaded, error);
    const auto solo = mute ? resolveMachines(stems.solo, loaded, error) : std::nullopt;
    if (!mute || !solo) {
        std::fprintf(stderr, "songtool: %s\n", error.c_str());
        return nullptr;
    }
    std::unique_ptr<Engine> engine = startEngine(loaded.song);
    for (int slot : stemMutedSlots(loaded.song, *mute, *solo)) engine->setSendsMuted(slot, true);
    return engine;
}

}  // namespace

std::optional<int> parseTimeToTick(const std::string& text, const SongDescription& song, std::string& error,
                                   int beatsPerBar) {
    const auto tick = parseSongTime(text, TempoMap(song, beatsPerBar), error);
    if (!tick) return std::nullopt;
    return static_cast<int>(*tick);
}

// Each item is tried first as a slot number, then as an exact machine name, so a number at or past
// machineCount is rejected rather than looked up as a name: with 4 machines "3" gives 3 and "7"
// gives the error naming 0..3. Empty items are skipped and duplicates kept.
std::optional<std::vector<int>> resolveMachines(const std::vector<std::string>& items, const LoadedImage& loaded,
                                                std::string& error) {
    std::vector<int> slots;
    for (const std::string& item : items) {
        if (item.empty()) continue;
        int slot = -1;
        if (const auto number = parseWhole(item)) {
            if (*number < loaded.song.machineCount()) slot = static_cast<int>(*number);
        } else {
            const auto it = std::find(loaded.machineNames.begin(), loaded.machineNames.end(), item);
            if (it != loaded.machineNames.end()) slot = static_cast<int>(it - loaded.machineNames.begin());
        }
        if (slot < 0) {
            error = "no machine \"" + item + "\" (give slot numbers 0.." + std::to_string(loaded.song.machineCount() - 1) +
                    " or names; songtool info lists them)";
            return std::nullopt;
        }
        slots.push_back(slot);
    }
    return slots;
}

// With a solo list, every note-playing slot from 1 up that is not soloed joins the mute list;
// effects and slot 0 are never added this way. Example: mute {3}, solo {2}, slots 1 to 3 all
// playing notes gives {3, 1, 3}, sorted and deduplicated to {1, 3}.
std::vector<int> stemMutedSlots(const SongDescription& song, const std::vector<int>& mute, const std::vector<int>& solo) {
    std::vector<int> muted = mute;
    if (!solo.empty()) {
        for (int slot = 1; slot < song.machineCount(); ++slot) {
            if (playsNotes(song.machineTypes[slot]) && std::find(solo.begin(), solo.end(), slot) == solo.end()) {
                muted.push_back(slot);
            }
        }
    }
    std::sort(muted.begin(), muted.end());
    muted.erase(std::unique(muted.begin(), muted.end()), muted.end());
    return muted;
}

int runRender(const RenderOptions& options) {
    auto loaded = loadSongInput(options.input.path, options.input.arrangement);
    if (!loaded) return 1;
    // A WAV file's sizes are 32-bit: the data must stay below 4 GiB.
    if (static_cast<uint64_t>(loaded->tempoMap().songFrames()) * 4 + 36 > 0xFFFFFFFFull) {
        std::fprintf(stderr, "songtool: %s: the song is too long for a WAV file (%d ticks)\n", options.input.path.c_str(),
                     loaded->song.tickCount);
        return 1;
    }
    std::string error;
    // The range is half-open, [from, to): by default the whole song, and the final message prints
    // to - 1 as the last tick written.
    int from = 0, to = loaded->song.tickCount;
    if (!options.from.empty()) {
        const auto tick = parseTimeToTick(options.from, loaded->song, error, loaded->beatsPerBar);
        if (!tick) {
            std::fprintf(stderr, "songtool: --from: %s\n", error.c_str());
            return 1;
        }
        from = *tick;
    }
    if (!options.to.empty()) {
        const auto tick = parseTimeToTick(options.to, loaded->song, error, loaded->beatsPerBar);
        if (!tick) {
            std::fprintf(stderr, "songtool: --to: %s\n", error.c_str());
            return 1;
        }
        to = *tick;
    }
    // from equal to to is allowed and writes no ticks.
    if (to < from) {
        std::fprintf(stderr, "songtool: --to lies before --from\n");
        return 1;
    }
    const std::unique_ptr<Engine> engine = prepareEngine(*loaded, options.stems);
    if (!engine) return 1;
    const std::string output = options.outputPath.empty() ? defaultOutputPath(options.input.path) : options.outputPath;
    // The end tick is set before either path below, so both stop at the same tick.
    engine->setEndTick(to);
    // With no cut, the shared player path writes the whole range and prints its own progress,
    // ended here by a newline.
    if (from == 0) {
        const int result = renderToWav(*engine, output, options.blockFrames);
        std::printf("\n");
        return result;
    }
    // The writer is opened before the skipped ticks are rendered, so a bad output path fails at
    // once; rendering the skipped ticks, rather than jumping, leaves the engine's state at the cut
    // as a full render would.
    WavWriter writer;
    if (!writer.open(output)) {
        std::fprintf(stderr, "%s\n", writer.error().c_str());
        return 1;
    }
    // The ticks before the cut are rendered as the file's would be, and dropped.
    std::vector<int16_t> skipped(static_cast<size_t>(kMixBufferFrames) * 2);
    while (engine->songPosition() < from) engine->renderTick(skipped.data(), options.blockFrames);
    // renderSong carries on from the engine's current position up to the end tick; finish runs
    // only after a successful render, and either failure is reported through the writer's error
    // text.
    if (!renderSong(*engine, writer, options.blockFrames) || !writer.finish()) {
        std::fprintf(stderr, "%s\n", writer.error().c_str());
        return 1;
    }
    std::printf("ticks %d to %d written to \"%s\"\n", from, to - 1, output.c_str());
    return 0;
}
