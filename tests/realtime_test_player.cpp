// Plays a song image file live, the way the player plays its built-in piece; the end-to-end
// tests of live playback give it short songs of their own.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <variant>
#include <vector>

#include "app/realtime_player.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: realtime_test_player IMAGE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (image.empty()) {
        std::fprintf(stderr, "realtime_test_player: cannot read %s\n", argv[1]);
        return 2;
    }
    const auto song = readSongImage(image);
    if (const auto* error = std::get_if<ImageError>(&song)) {
        std::fprintf(stderr, "realtime_test_player: %s: %s\n", argv[1], error->describe().c_str());
        return 2;
    }
    return playRealtime(std::get<SongDescription>(song));
}
