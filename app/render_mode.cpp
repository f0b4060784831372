// Render mode's console output and file handling.
#include "app/render_mode.h"

#include "engine/engine.h"
#include "platform/offline_render.h"
#include "platform/signals.h"
#include "platform/wav_writer.h"

namespace {
constexpr int kBarLength = 60;
}

void ProgressBar::draw() {
    std::fputs(" Rendering RAW [", out_);
    for (int i = 0; i < kBarLength; ++i) std::fputs(".", out_);
    std::fputs("]\r", out_);
    std::fputs(" Rendering RAW [", out_);
    std::fflush(out_);
}

void ProgressBar::blockWritten() {
    // p counts the blocks before this one, so a finished song shows 59 stars.
    const int p = tickCount_ > 0 ? static_cast<int>(static_cast<int64_t>(blocksWritten_) * kBarLength / tickCount_) : 0;
    if (starsShown_ < p) {
        std::fputs("*", out_);
        std::fflush(out_);
        starsShown_ = p;
    }
    ++blocksWritten_;
}

int renderToWav(Engine& engine, const std::string& fileName, int maxBlockFrames) {
    std::printf(" Output file is to \"%s\"\n\n", fileName.c_str());
    std::fflush(stdout);
    WavWriter writer;
    if (!writer.open(fileName)) {
        std::fprintf(stderr, "%s\n", writer.error().c_str());
        return 1;
    }
    ProgressBar progress(stdout, engine.endTick() - engine.songPosition());
    progress.draw();
    setProgressLineOpen(true);
    const bool written = renderSong(engine, writer, maxBlockFrames, &progress);
    if (!written || !writer.finish()) {
        // The bar's line ends where it is; the reason is the one line on stderr.
        std::fputs("\n", stdout);
        std::fflush(stdout);
        setProgressLineOpen(false);
        std::fprintf(stderr, "%s\n", writer.error().c_str());
        return 1;
    }
    return 0;
}
