// Temporary: renders a whole song image, to try the toolchain before the C library lands.
#include <cstdint>
#include <cstring>
#include <variant>
#include <vector>

#include "engine/engine.h"
#include "song/song_image.h"

extern "C" {
// Parses a song image, runs the engine tick by tick, and copies each tick's frames (two 16-bit
// samples per frame) into out, returning the frame total, -1 if parsing yields no SongDescription,
// or -2 if capacityFrames would be exceeded.
__attribute__((used)) int64_t probe_render(const uint8_t* image, int32_t size, int16_t* out, int64_t capacityFrames) {
    auto read = readSongImage(std::span<const uint8_t>(image, static_cast<size_t>(size)));
    if (!std::holds_alternative<SongDescription>(read)) return -1;
    auto engine = startEngine(std::get<SongDescription>(read));
    std::vector<int16_t> pcm(static_cast<size_t>(kMixBufferFrames) * 2);
    int64_t written = 0;
    // A tick returning zero frames ends rendering.
    while (const int frames = engine->renderTick(pcm.data())) {
        // On -2, frames from earlier ticks already sit in out.
        if (written + frames > capacityFrames) return -2;
        // Each frame is 4 bytes; 100 frames copy 400 bytes.
        std::memcpy(out + written * 2, pcm.data(), static_cast<size_t>(frames) * 4);
        written += frames;
    }
    return written;
}
// Ignores its argument and always returns 0.
__attribute__((used)) int32_t probe_image(int32_t) { return 0; }
}
