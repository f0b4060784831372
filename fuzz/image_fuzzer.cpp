// Fuzzes the path of an untrusted image: the validator, then, for what it accepts, the loader
// (every machine's constructor, sample decoding included) and the first ticks of rendering,
// whatever the song's size. Most mutations are structure-aware (fuzz/image_mutator.h): they
// change one field of an image that passes the checks and keep it passing, so that the inputs
// reach the machines; the rest are libFuzzer's own byte mutations, which test the validator.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <variant>
#include <vector>

#include "engine/engine.h"
#include "fuzz/image_mutator.h"
#include "song/song_image.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {
constexpr int kTicks = 8;
constexpr int kBlockFrames = 300;  // a tick rendered as blocks, as live playback does
constexpr int kByteMutationOneIn = 4;
constexpr int kMaxChanges = 3;
constexpr int kAttempts = 8;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the end is caught.
    const std::vector<uint8_t> image(data, data + size);
    auto result = readSongImage(image);
    if (std::holds_alternative<ImageError>(result)) return 0;
    const SongDescription& song = std::get<SongDescription>(result);
    // What the validator accepts, the writer reproduces byte for byte.
    if (writeSongImage(song) != image) __builtin_trap();

    // The mix buffers follow the song's longest tick, and only two short blocks of each tick are
    // rendered: any number of slots stays quick.
    const std::unique_ptr<Engine> engine = startEngine(song);
    std::vector<float> mix(static_cast<size_t>(engine->longestTick()) * 2);
    std::vector<int16_t> pcm(mix.size());
    for (int t = 0; t < kTicks; ++t) {
        engine->advanceTick();
        // The tick's start, and a short piece across a block boundary.
        const int frames = engine->framesPerTick() < kBlockFrames ? engine->framesPerTick() : kBlockFrames;
        const int more = engine->framesPerTick() - frames < 7 ? engine->framesPerTick() - frames : 7;
        engine->renderBlock(mix.data(), frames);
        if (more > 0) engine->renderBlock(mix.data() + 2 * frames, more);
        engine->toPcm16(mix.data(), pcm.data(), 2 * (frames + more));
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    FuzzRandom random(seed);
    if (random() % kByteMutationOneIn == 0) return LLVMFuzzerMutate(data, size, maxSize);
    auto parsed = readSongImage({data, size});
    if (std::holds_alternative<ImageError>(parsed)) return LLVMFuzzerMutate(data, size, maxSize);
    const SongDescription& original = std::get<SongDescription>(parsed);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SongDescription song = original;
        bool changed = true;
        for (int n = 1 + static_cast<int>(random() % kMaxChanges); n > 0 && changed; --n) changed = mutateSong(song, random);
        if (!changed) continue;
        const std::vector<uint8_t> image = writeSongImage(song);
        if (image.size() > maxSize || std::holds_alternative<ImageError>(readSongImage(image))) continue;
        std::memcpy(data, image.data(), image.size());
        return image.size();
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}
