// Fuzzes the song source compiler: it must never crash or hang, and every image it compiles
// must pass the image checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "tools/songtool/song_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* arrangement : {"", "full", "compo"}) {
        auto result = compileSongText(text, "fuzz.toml", "/nonexistent", arrangement);
        if (auto* compiled = std::get_if<CompiledSong>(&result)) {
            if (std::holds_alternative<ImageError>(readSongImage(writeSongImage(compiled->song)))) __builtin_trap();
        }
    }
    return 0;
}
