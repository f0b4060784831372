// The player's entry: the banner, then render mode or live playback.
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include "app/build_data.h"
#include "app/command_line.h"
#include "app/realtime_player.h"
#include "app/render_mode.h"
#include "engine/engine.h"
#include "platform/render_threads.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
    // The signals are ours from the start (app/signals.h).
    const bool render = isRenderCommandLine(joinCommandLine(argc, argv));
    if (render) {
        installRenderSignals();
    } else {
        installLiveSignals();
    }
    std::printf("\n");
    std::printf("%s", kBannerTitleLine);
    std::printf(" by Tolvek / Halvorine\n");
    std::printf(" Emberfest 2011\n");
    std::printf("\n");
    std::fflush(stdout);

    // The built-in image was checked when the build compiled it; reading it cannot fail.
    const auto read = readSongImage({songImage, static_cast<size_t>(songImageEnd - songImage)});
    const SongDescription& song = std::get<SongDescription>(read);
    if (render) {
        // Rendering needs no sound device: the engine starts directly.
        const std::unique_ptr<Engine> engine = startEngine(song);
        engine->setRenderThreads(offlineRenderThreads());
        return renderToWav(*engine, kOutputFileName);
    }
    return playRealtime(song);
}
