// The player's entry: the banner, then render mode or live playback.
#include <cstdio>
#include <string>

#include "app/build_data.h"
#include "app/command_line.h"
#include "app/realtime_player.h"
#include "app/render_mode.h"
#include "engine/engine.h"

int main(int argc, char** argv) {
    std::printf("\n");
    std::printf("%s", kBannerTitleLine);
    std::printf(" by Tolvek / Halvorine\n");
    std::printf(" Emberfest 2011\n");
    std::printf("\n");
    std::fflush(stdout);

    if (isRenderCommandLine(joinCommandLine(argc, argv))) {
        // Rendering needs no sound device: the engine starts directly.
        Engine engine;
        startEngine(engine, songImage);
        return renderToWav(engine, kOutputFileName);
    }
    return playRealtime(songImage);
}
