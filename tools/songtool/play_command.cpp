// songtool play: the song live through the sound device, with a status line of bar and load.
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/realtime_player.h"
#include "tools/songtool/commands.h"

int runPlay(const PlayOptions& options) {
    auto loaded = loadSongInput(options.input.path, options.input.arrangement);
    if (!loaded) return 1;
    RealtimeOptions realtime;
    // An empty --from leaves startTick at its default; otherwise the time text is resolved against
    // the song's tempo and bar length, and a time that cannot be parsed ends the command with exit
    // code 1 before any sound starts.
    if (!options.from.empty()) {
        std::string error;
        const auto tick = parseTimeToTick(options.from, loaded->song, error, loaded->beatsPerBar);
        if (!tick) {
            std::fprintf(stderr, "songtool: --from: %s\n", error.c_str());
            return 1;
        }
        realtime.startTick = *tick;
    }
    const TempoMap tempo = loaded->tempoMap();
    realtime.statusLine = [&tempo](const PlaybackStatus& status) {
        // positionMs is turned into frames at 44100 per second and added to startFrame: startFrame
        // 0 and positionMs 1500 give frame 66150, shown as 00:01; the tick is clamped to tickCount
        // so the bar never runs past the song's end.
        const int64_t frame = status.startFrame + static_cast<int64_t>(status.positionMs) * 44100 / 1000;
        const int64_t tick = std::min<int64_t>(tempo.tickAtFrame(frame), tempo.tickCount());
        const int64_t seconds = frame / 44100;
        char line[96];
        // The trailing carriage return, with the padding spaces, lets each new status overwrite
        // the previous one on the same terminal line.
        std::snprintf(line, sizeof line, " %02d:%02d  bar %4d  tick %6d  load %5.1f%%   \r", static_cast<int>(seconds / 60),
                      static_cast<int>(seconds % 60), static_cast<int>(tempo.barOfTick(tick).bar), static_cast<int>(tick),
                      status.load * 100.0);
        return std::string(line);
    };
    return playRealtime(loaded->song, realtime);
}
