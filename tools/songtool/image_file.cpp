#include "tools/songtool/image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

std::optional<LoadedImage> loadImageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "songtool: %s: cannot open: %s\n", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    LoadedImage loaded;
    loaded.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    auto result = readSongImage(loaded.bytes);
    if (auto* error = std::get_if<ImageError>(&result)) {
        std::fprintf(stderr, "songtool: %s: %s\n", path.c_str(), error->describe().c_str());
        return std::nullopt;
    }
    loaded.song = std::move(std::get<SongDescription>(result));
    return loaded;
}

uint64_t songFrames(const SongDescription& song) {
    int bpm = song.bpm, tpb = song.tpb;
    uint64_t frames = 0;
    for (int32_t t = 0; t < song.tickCount; ++t) {
        if (static_cast<size_t>(t) < song.masterVolume.size()) {
            if (song.masterTpb[t] != 255) tpb = song.masterTpb[t];
            if (song.masterBpm[t] != 255) bpm = song.masterBpm[t];
        }
        frames += static_cast<uint64_t>(framesPerTickFor(bpm, tpb));
    }
    return frames;
}
