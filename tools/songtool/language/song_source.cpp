// The compiler's stages: the text is checked and parsed (source_tree), read into a song model
// (song_model, machine_source) with its small grammars (song_grammar), and one arrangement is
// laid out as an image (image_builder). Each stage throws SourceFailure at its first problem.
#include "tools/songtool/language/song_source.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>

#include "tools/songtool/language/image_builder.h"
#include "tools/songtool/language/song_model.h"
#include "tools/songtool/language/source_tree.h"

std::variant<CompiledSong, SourceError> compileSongText(std::string_view text, const std::string& fileName,
                                                        const std::string& baseDirectory, const std::string& arrangement) {
    try {
        const SourceTree source(text, fileName);
        const SongModel model = readSongModel(source, baseDirectory);
        return buildSongImage(source, model, arrangement);
    } catch (const SourceFailure& failure) {
        return failure.error;
    } catch (const std::exception& error) {
        // Only the TOML library throws anything else; its messages carry their own location.
        return SourceError{{fileName, 0, 0}, std::string("the TOML parser failed: ") + error.what()};
    }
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
    const size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash);
    return compileSongText(text, path, directory, arrangement);
}
