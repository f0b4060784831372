// The compiler's one contact with the file system: reading a source file and the files it names.
#include "tools/songtool/language/source_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tools/songtool/language/sample_encoding.h"
#include "tools/songtool/language/song_source.h"

// Absolute paths, empty paths and sources without a directory pass through unchanged; "kick.wav"
// with directory "songs" becomes "songs/kick.wav".
std::string SourceFiles::resolve(const std::string& path) const {
    if (path.empty() || path[0] == '/' || directory.empty()) return path;
    return directory + "/" + path;
}

FileReader fileSystemReader() {
    // The reader hands back either the file's bytes or a clause saying what went wrong, so a
    // missing or unreadable file reaches the caller as a value.
    return [](const std::string& path) -> std::variant<std::vector<uint8_t>, std::string> {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::string("cannot open: ") + std::strerror(errno);
        std::vector<uint8_t> bytes;
        char buffer[65536];
        // The gcount test keeps the last partial block, since that read sets failbit and returns
        // false although bytes arrived.
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            bytes.insert(bytes.end(), buffer, buffer + in.gcount());
            // The size is checked after each block, so reading stops soon after the limit is
            // passed instead of loading the whole file first.
            if (bytes.size() > kMaxSampleFileBytes) return std::string("larger than 64 MiB");
        }
        if (in.bad()) return std::string("cannot read the file");
        return bytes;
    };
}

std::variant<CompiledSong, SourceError> compileSongText(std::string_view text, const std::string& fileName,
                                                        const std::string& baseDirectory, const std::string& arrangement) {
    return compileSongText(text, fileName, SourceFiles{baseDirectory, fileSystemReader()}, arrangement);
}

std::variant<CompiledSong, SourceError> compileSongFile(const std::string& path, const std::string& arrangement) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return SourceError{{path, 0, 0}, std::string("cannot open: ") + std::strerror(errno)};
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxSourceBytes) return SourceError{{path, 0, 0}, "the source is larger than 4 MiB"};
    }
    if (in.bad()) return SourceError{{path, 0, 0}, "cannot read the file"};
    // The source's directory becomes the base of its sample paths; a bare file name gives an empty
    // directory, and resolve() then leaves the paths as written.
    const size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash);
    return compileSongText(text, path, directory, arrangement);
}
