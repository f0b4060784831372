// Fuzzes the path of an untrusted image: the validator, then, for what it accepts, the loader
// (every machine's constructor, sample decoding included) and a few ticks of rendering.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "engine/engine.h"
#include "engine/song_image.h"

namespace {
constexpr int kTicks = 4;
constexpr int kMaxSlotsRendered = 24;   // each slot owns 700 KB of mix buffer
constexpr int kBlockFrames = 300;       // a tick rendered as blocks, as live playback does
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the end is caught.
    const std::vector<uint8_t> image(data, data + size);
    auto result = readSongImage(image);
    if (std::holds_alternative<ImageError>(result)) return 0;
    const SongDescription& song = std::get<SongDescription>(result);
    // What the validator accepts, the writer reproduces byte for byte.
    if (writeSongImage(song) != image) __builtin_trap();

    if (song.machineCount() > kMaxSlotsRendered) return 0;
    const std::unique_ptr<Engine> engine = startEngine(song);
    std::vector<float> mix(static_cast<size_t>(kMixBufferFrames) * 2);
    std::vector<int16_t> pcm(mix.size());
    for (int t = 0; t < kTicks; ++t) {
        engine->advanceTick();
        // Two blocks of the tick: its start, and a short piece across a block boundary.
        const int frames = engine->framesPerTick() < kBlockFrames ? engine->framesPerTick() : kBlockFrames;
        engine->renderBlock(mix.data(), frames);
        engine->renderBlock(mix.data() + 2 * frames, frames > 7 ? 7 : frames);
        engine->toPcm16(mix.data(), pcm.data(), 2 * frames);
    }
    return 0;
}
