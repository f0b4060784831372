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
constexpr size_t kSniffBytes = 4096;

bool startsAsImage(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= kImageMagic.size() && std::equal(kImageMagic.begin(), kImageMagic.end(), bytes.begin());
}

// A song source is text: its start holds no zero bytes and no control characters but tabs and
// line ends, which every image, WAV, FLAC, Ogg and MP3 file has within its first bytes.
bool holdsSource(const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || startsAsImage(bytes)) return false;
    const size_t end = std::min(bytes.size(), kSniffBytes);
    return std::none_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end),
                        [](uint8_t c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f'; });
}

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

// `hint` follows the image's error, when there is one.
std::optional<LoadedImage> imageFromBytes(const std::string& path, std::vector<uint8_t> bytes, const std::string& hint = "") {
    LoadedImage loaded;
    loaded.bytes = std::move(bytes);
    auto result = readSongImage(loaded.bytes);
    if (auto* error = std::get_if<ImageError>(&result)) {
        printError(path + ": " + error->describe() + hint);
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
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".toml") == 0) return true;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> start(kSniffBytes);
    in.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<size_t>(in.gcount()));
    return holdsSource(start);
}

std::optional<LoadedImage> loadSongInput(const std::string& path, const std::string& arrangement) {
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".toml") == 0) return compiledInput(path, compileSongFile(path, arrangement));
    auto bytes = readInput(path, kMaxImageBytes, isStdStream(path) ? "larger than 256 MiB, not a song image or source"
                                                                   : "larger than 256 MiB, not a song image");
    if (!bytes) return std::nullopt;
    const std::string name = isStdStream(path) ? "-" : path;
    if (holdsSource(*bytes)) {
        // A source under another name, or on stdin, where sample paths start from the working directory.
        const std::string text(bytes->begin(), bytes->end());
        const size_t slash = path.find_last_of('/');
        const std::string directory = isStdStream(path) || slash == std::string::npos ? "" : path.substr(0, slash);
        return compiledInput(path, compileSongText(text, isStdStream(path) ? "<stdin>" : path, directory, arrangement));
    }
    if (!arrangement.empty()) {
        printError(name + ": --arrangement applies to song sources only, and this is a song image");
        return std::nullopt;
    }
    // Neither an image nor text: say what a source would be, in case one was meant.
    const std::string hint = startsAsImage(*bytes) ? "" : "; nor is it a song source, which is TOML text (SONG.toml)";
    return imageFromBytes(path, std::move(*bytes), hint);
}
