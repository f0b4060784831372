// Reading song images and sources into the form every songtool command works on.
#include "tools/songtool/image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/songtool/decompile.h"
#include "tools/songtool/song_source.h"

namespace {
constexpr size_t kMaxImageBytes = 256u << 20;   // a full 255-slot image with long samples is far smaller
}

std::optional<LoadedImage> loadImageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "songtool: %s: cannot open: %s\n", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    LoadedImage loaded;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        loaded.bytes.insert(loaded.bytes.end(), buffer, buffer + in.gcount());
        if (loaded.bytes.size() > kMaxImageBytes) {
            std::fprintf(stderr, "songtool: %s: larger than 256 MiB, not a song image\n", path.c_str());
            return std::nullopt;
        }
    }
    auto result = readSongImage(loaded.bytes);
    if (auto* error = std::get_if<ImageError>(&result)) {
        std::fprintf(stderr, "songtool: %s: %s\n", path.c_str(), error->describe().c_str());
        return std::nullopt;
    }
    loaded.song = std::move(std::get<SongDescription>(result));
    loaded.machineNames = defaultMachineNames(loaded.song);
    return loaded;
}

bool isSongSource(const std::string& path) {
    return path.size() > 5 && path.compare(path.size() - 5, 5, ".toml") == 0;
}

std::optional<LoadedImage> loadSongInput(const std::string& path, const std::string& arrangement) {
    if (!isSongSource(path)) {
        if (!arrangement.empty()) {
            std::fprintf(stderr, "songtool: %s: --arrangement applies to song sources (.toml) only\n", path.c_str());
            return std::nullopt;
        }
        return loadImageFile(path);
    }
    auto result = compileSongFile(path, arrangement);
    if (auto* error = std::get_if<SourceError>(&result)) {
        std::fprintf(stderr, "%s\n", error->describe().c_str());
        return std::nullopt;
    }
    CompiledSong& compiled = std::get<CompiledSong>(result);
    for (const std::string& warning : compiled.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
    return loadedFromCompiled(std::move(compiled));
}

LoadedImage loadedFromCompiled(CompiledSong compiled) {
    LoadedImage loaded;
    loaded.bytes = writeSongImage(compiled.song);
    loaded.song = std::move(compiled.song);
    loaded.machineNames = std::move(compiled.machineNames);
    loaded.title = compiled.title;
    loaded.beatsPerBar = compiled.beatsPerBar;
    loaded.sections = std::move(compiled.sections);
    loaded.sampleFiles = std::move(compiled.sampleFiles);
    return loaded;
}

bool writeOutputFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "songtool: %s: cannot write: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}
