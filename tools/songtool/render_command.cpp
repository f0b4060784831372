// songtool render: the same engine and WAV code as the player's render mode.
#include <cstdio>

#include "app/render_mode.h"
#include "engine/engine.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/image_file.h"

namespace {

std::string defaultOutputPath(const std::string& imagePath) {
    const size_t slash = imagePath.find_last_of('/');
    const size_t dot = imagePath.find_last_of('.');
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? imagePath.substr(0, dot)
                                 : imagePath;
    return stem + ".wav";
}

}  // namespace

int runRender(const RenderOptions& options) {
    auto loaded = loadImageFile(options.imagePath);
    if (!loaded) return 1;
    // A WAV file's sizes are 32-bit: the data must stay below 4 GiB.
    if (songFrames(loaded->song) * 4 + 36 > 0xFFFFFFFFull) {
        std::fprintf(stderr, "songtool: %s: the song is too long for a WAV file (%d ticks)\n",
                     options.imagePath.c_str(), loaded->song.tickCount);
        return 1;
    }
    Engine engine;
    startEngine(engine, loaded->bytes.data());
    const std::string output = options.outputPath.empty() ? defaultOutputPath(options.imagePath) : options.outputPath;
    const int result = renderToWav(engine, output, options.blockFrames);
    std::printf("\n");
    return result;
}
