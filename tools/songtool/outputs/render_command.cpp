// songtool render: the player's engine and tick loop, with stems (sends muted), a time range
// (the engine always runs from tick 0, writing from the cut) and outputs by extension.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "engine/engine.h"
#include "platform/render_threads.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/console.h"
#include "tools/songtool/output.h"
#include "tools/songtool/outputs/audio_output.h"

namespace {

// The ticks a render writes: [from, to).
struct TickRange {
    int from = 0;
    int to = 0;
};

std::optional<TickRange> readRange(const RenderOptions& options, const LoadedImage& loaded) {
    TickRange range{0, loaded.song.tickCount};
    std::string error;
    for (auto [text, name, tick] : {std::tuple{&options.from, "--from", &range.from}, std::tuple{&options.to, "--to", &range.to}}) {
        if (text->empty()) continue;
        const auto parsed = parseTimeToTick(*text, loaded.song, error, loaded.beatsPerBar);
        if (!parsed) {
            printError(std::string(name) + ": " + error);
            return std::nullopt;
        }
        *tick = *parsed;
    }
    // A song of no ticks renders whole to a file of no sound (a WAV header alone), as the player's
    // render does; a range that the command line empties is a mistake.
    const bool wholeSong = options.from.empty() && options.to.empty();
    if (range.to <= range.from && !wholeSong) {
        const std::string start = options.from.empty() ? "the start" : "--from " + options.from;
        const std::string end = options.to.empty() ? "the end of the song" : "--to " + options.to;
        printError(end + " (tick " + std::to_string(range.to) + ") is not after " + start + " (tick " + std::to_string(range.from) +
                   "): the range is empty");
        return std::nullopt;
    }
    return range;
}

std::string safeForFileName(const std::string& text) {
    std::string safe = text;
    for (char& c : safe) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '+' && c != '-') c = '_';
    }
    return safe;
}

// song[-arrangement][-stem][-from-to][-float].ext, in the working directory.
std::string defaultOutputPath(const RenderOptions& options, const LoadedImage& loaded, const std::string& stem, AudioFormat format) {
    std::string name = loaded.songName;
    if (!loaded.arrangement.empty()) name += "-" + loaded.arrangement;
    if (!stem.empty()) name += "-" + stem;
    if (!options.from.empty() || !options.to.empty()) {
        name += "-" + (options.from.empty() ? std::string("start") : options.from) + "-" + (options.to.empty() ? "end" : options.to);
    }
    if (format == AudioFormat::WavFloat) name += "-float";
    return safeForFileName(name) + extensionFor(format);
}

// Renders one whole tick, as renderTick would, and gives the values that its 16-bit conversion
// rounds (master volume × mix × 127, see Engine::toPcm16) over 32,768: full scale is ±1.0,
// nothing is rounded or clamped. NaN becomes 0, as in the 16-bit samples.
int renderFloatTick(Engine& engine, std::vector<float>& mix, int blockFrames) {
    const int limit = blockFrames > 0 ? blockFrames : engine.longestTick();
    int done = 0;
    do {
        done += engine.renderFrames(mix.data() + 2 * static_cast<size_t>(done), limit);
    } while (engine.framesLeftInTick() > 0);
    const double volume = engine.masterVolume();
    for (int i = 0; i < 2 * done; ++i) {
        const double y = volume * static_cast<double>(mix[i]) * 127.0;
        mix[i] = std::isnan(y) ? 0.0f : static_cast<float>(y / 32768.0);
    }
    return done;
}

bool renderRange(Engine& engine, const TickRange& range, const RenderOptions& options, AudioOutput& output, Progress& progress) {
    std::vector<int16_t> pcm(static_cast<size_t>(kMixBufferFrames) * 2);
    std::vector<float> mix(static_cast<size_t>(kMixBufferFrames) * 2);
    // The ticks before the cut are rendered as the file's would be, and dropped.
    while (engine.songPosition() < range.from) {
        progress.update(engine.songPosition());
        engine.renderTick(pcm.data(), options.blockFrames);
    }
    while (!engine.atEnd()) {
        progress.update(engine.songPosition());
        if (options.floatSamples) {
            const int frames = renderFloatTick(engine, mix, options.blockFrames);
            if (frames == 0 || !output.writeFloat(mix.data(), frames)) return frames == 0;
        } else {
            const int frames = engine.renderTick(pcm.data(), options.blockFrames);
            if (frames == 0 || !output.write(pcm.data(), frames)) return frames == 0;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<Engine> prepareEngine(const LoadedImage& loaded, const StemOptions& stems, std::string* stemLabel) {
    const auto muted = stemMutes(loaded, stems, stemLabel);
    if (!muted) return nullptr;
    std::unique_ptr<Engine> engine = startEngine(loaded.song);
    engine->setRenderThreads(offlineRenderThreads());
    for (int slot : *muted) engine->setSendsMuted(slot, true);
    return engine;
}

int runRender(const RenderOptions& options) {
    std::string error;
    const std::string requested = options.outputPath.empty() ? "out.wav" : options.outputPath;
    const auto format = audioFormatFor(requested, options.floatSamples, error);
    if (!format) {
        printError("render: " + error);
        return kExitUsage;
    }
    auto loaded = loadSongInput(options.input.path, options.input.arrangement);
    if (!loaded) return kExitFailure;
    const auto range = readRange(options, *loaded);
    if (!range) return kExitFailure;
    const TempoMap tempo = loaded->tempoMap();
    const int64_t frames = tempo.tickStartFrame(range->to) - tempo.tickStartFrame(range->from);
    // A WAV file's sizes are 32-bit: the data must stay below 4 GiB.
    if (static_cast<uint64_t>(frames) * 4 + 36 > 0xFFFFFFFFull) {
        printError(options.input.path + ": the song is too long for a WAV file (" + std::to_string(range->to - range->from) + " ticks)");
        return kExitFailure;
    }
    std::string stem;
    const std::unique_ptr<Engine> engine = prepareEngine(*loaded, options.stems, &stem);
    if (!engine) return kExitFailure;
    engine->setEndTick(range->to);
    const std::string output = options.outputPath.empty() ? defaultOutputPath(options, *loaded, stem, *format) : options.outputPath;

    AudioOutput writer;
    Progress progress("render", tempo, 0, range->to);
    const bool written = writer.open(output, *format, frames) && renderRange(*engine, *range, options, writer, progress) && writer.finish();
    progress.finish();
    if (!written) {
        if (!writer.error().empty()) printError(writer.error());
        return kExitFailure;
    }
    if (!isStdStream(output)) {
        const int ticks = range->to - range->from;
        printStatus("wrote " + output + ": " +
                    (ticks == 0 ? std::string("no sound (the song has no ticks)")
                                : clockTime(frames) + ", " + barSpan(tempo, range->from, ticks) + " (ticks " +
                                      std::to_string(range->from) + "-" + std::to_string(range->to - 1) + ", " +
                                      std::to_string(frames) + " frames)"));
    }
    return 0;
}
