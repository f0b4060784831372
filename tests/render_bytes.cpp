// Renders a song image through renderTick and writes the 16-bit samples, raw, to a file.
// The build-comparison test runs it from the engine built at -O2 and at -O0:
//   render_bytes IMAGE OUTPUT THREADS BLOCK_FRAMES
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <variant>
#include <vector>

#include "engine/engine.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: render_bytes IMAGE OUTPUT THREADS BLOCK_FRAMES\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto song = readSongImage(image);
    if (const auto* error = std::get_if<ImageError>(&song)) {
        std::fprintf(stderr, "render_bytes: %s\n", error->message.c_str());
        return 1;
    }
    auto engine = startEngine(std::get<SongDescription>(song));
    engine->setRenderThreads(std::atoi(argv[3]));
    const int blockFrames = std::atoi(argv[4]);
    std::vector<int16_t> pcm(2 * static_cast<size_t>(kMixBufferFrames));
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 1;
    while (const int frames = engine->renderTick(pcm.data(), blockFrames)) {
        std::fwrite(pcm.data(), sizeof(int16_t), 2 * static_cast<size_t>(frames), out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
