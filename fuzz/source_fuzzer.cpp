// Fuzzes the song source compiler: it must never crash or hang, and every image it compiles
// must pass the image checks. Sample paths are read from a folder with the piece's samples
// (fuzz/CMakeLists.txt), so that the real song source compiles all the way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "tools/songtool/language/song_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* arrangement : {"", "full", "compo"}) {
        auto result = compileSongText(text, "fuzz.toml", SONG_FOLDER, arrangement);
        if (auto* compiled = std::get_if<CompiledSong>(&result)) {
            if (std::holds_alternative<ImageError>(readSongImage(writeSongImage(compiled->song)))) __builtin_trap();
        }
    }
    return 0;
}
