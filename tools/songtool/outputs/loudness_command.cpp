// songtool loudness: the EBU R 128 figures of a song (rendered as the player renders it, whole
// and per section) or of an audio file.
#include <array>
#include <cstdio>
#include <fstream>
#include <utility>

#include "tools/songtool/commands.h"
#include "tools/songtool/console.h"
#include "tools/songtool/output.h"
#include "tools/songtool/outputs/loudness.h"

namespace {

// True when the file starts as a song image does.
bool startsAsImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<char, 4> magic{};
    return in.read(magic.data(), magic.size()) && magic == std::array<char, 4>{'Z', 'T', 'K', 0};
}

}  // namespace

int runLoudness(const LoudnessOptions& options) {
    if (!isStdStream(options.path) && !startsAsImage(options.path) && !isSongSource(options.path)) {
        for (const auto& [given, name] : {std::pair{!options.arrangement.empty(), "--arrangement"},
                                          std::pair{!options.stems.mute.empty(), "--mute"},
                                          std::pair{!options.stems.solo.empty(), "--solo"}}) {
            if (!given) continue;
            printError(options.path + ": " + name + " applies to songs (an image or a source), and this is an audio file");
            return kExitFailure;
        }
        const auto figures = measureAudioFile(options.path);
        if (!figures) return kExitFailure;
        std::fputs(formatLoudness(*figures, {}).c_str(), stdout);
        return 0;
    }
    const auto loaded = loadSongInput(options.path, options.arrangement);
    if (!loaded) return kExitFailure;
    const auto muted = stemMutes(*loaded, options.stems);
    if (!muted) return kExitFailure;
    const SongLoudness loudness = measureSong(*loaded, *muted);
    std::fputs(formatLoudness(loudness.whole, loudness.parts).c_str(), stdout);
    std::printf("samples at the 16-bit limits: %lld\n", static_cast<long long>(loudness.samplesAtLimits));
    return 0;
}
