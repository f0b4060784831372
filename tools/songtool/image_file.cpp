// Reading song images and sources into the form every songtool command works on.
#include "tools/songtool/image_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <variant>

#include "tools/songtool/console.h"
#include "tools/songtool/language/decompile.h"
#include "tools/songtool/output.h"

namespace {

constexpr size_t kMaxImageBytes = 256u << 20;   // a full 255-slot image with long samples is far smaller
constexpr std::array<uint8_t, 4> kImageMagic = {'Z', 'T', 'K', 0};

// The whole of a file or of stdin, up to `limit` bytes; nothing, after one line on stderr, when
// it cannot be read or is longer.
std::optional<std::vector<uint8_t>> readInput(const std::string& path, size_t limit, const char* tooLong) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (!isStdStream(path)) {
        file.open(path, std::ios::binary);
        if (!file) {
            printError(path + ": cannot open: " + std::strerror(errno));
            return std::nullopt;
        }
        in = &file;
    }
    std::vector<uint8_t> bytes;
    char buffer[65536];
    while (in->read(buffer, sizeof buffer) || in->gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in->gcount());
        if (bytes.size() > limit) {
            printError(path + ": " + tooLong);
            return std::nullopt;
        }
    }
    if (in->bad()) {
        printError(path + ": cannot read: " + std::strerror(errno));
        return std::nullopt;
    }
    return bytes;
}

std::optional<LoadedImage> imageFromBytes(const std::string& path, std::vector<uint8_t> bytes) {
    LoadedImage loaded;
    loaded.bytes = std::move(bytes);
    auto result = readSongImage(loaded.bytes);
    if (auto* error = std::get_if<ImageError>(&result)) {
        printError(path + ": " + error->describe());
        return std::nullopt;
    }
    loaded.song = std::move(std::get<SongDescription>(result));
    loaded.machineNames = defaultMachineNames(loaded.song);
    loaded.songName = isStdStream(path) ? "stdin" : baseNameOf(path);
    return loaded;
}

std::optional<LoadedImage> compiledInput(const std::string& path, std::variant<CompiledSong, SourceError> result) {
    if (auto* error = std::get_if<SourceError>(&result)) {
        std::fprintf(stderr, "%s\n", error->describe().c_str());
        return std::nullopt;
    }
    CompiledSong& compiled = std::get<CompiledSong>(result);
    for (const std::string& warning : compiled.warnings) printWarning(warning);
    return loadedFromCompiled(std::move(compiled), isStdStream(path) ? "stdin" : baseNameOf(path));
}

}  // namespace

LoadedImage loadedFromCompiled(CompiledSong compiled, const std::string& songName) {
    LoadedImage loaded;
    loaded.bytes = writeSongImage(compiled.song);
    loaded.song = std::move(compiled.song);
    loaded.machineNames = std::move(compiled.machineNames);
    loaded.title = compiled.title;
    loaded.beatsPerBar = compiled.beatsPerBar;
    loaded.fromSource = true;
    loaded.songName = songName;
    loaded.arrangement = compiled.arrangement;
    loaded.sections = std::move(compiled.sections);
    loaded.sampleFiles = std::move(compiled.sampleFiles);
    return loaded;
}

std::optional<LoadedImage> loadImageFile(const std::string& path) {
    auto bytes = readInput(path, kMaxImageBytes, "larger than 256 MiB, not a song image");
    if (!bytes) return std::nullopt;
    return imageFromBytes(path, std::move(*bytes));
}

bool isSongSource(const std::string& path) {
    return path.size() > 5 && path.compare(path.size() - 5, 5, ".toml") == 0;
}

std::optional<LoadedImage> loadSongInput(const std::string& path, const std::string& arrangement) {
    if (isStdStream(path)) {
        auto bytes = readInput(path, kMaxImageBytes, "larger than 256 MiB, not a song image or source");
        if (!bytes) return std::nullopt;
        if (bytes->size() < kImageMagic.size() || !std::equal(kImageMagic.begin(), kImageMagic.end(), bytes->begin())) {
            const std::string text(bytes->begin(), bytes->end());
            return compiledInput(path, compileSongText(text, "<stdin>", "", arrangement));
        }
        if (!arrangement.empty()) {
            printError("-: --arrangement applies to song sources only, and stdin holds a song image");
            return std::nullopt;
        }
        return imageFromBytes(path, std::move(*bytes));
    }
    if (!isSongSource(path)) {
        if (!arrangement.empty()) {
            printError(path + ": --arrangement applies to song sources (.toml) only");
            return std::nullopt;
        }
        return loadImageFile(path);
    }
    return compiledInput(path, compileSongFile(path, arrangement));
}
