// Live playback is not built yet: say so instead of pretending to play.
#include "app/realtime_player.h"

#include <cstdio>

int playRealtime(const uint8_t* /*image*/) {
    std::fprintf(stderr, "player: live playback is not available yet; -render writes the piece to a WAV file\n");
    return 1;
}
