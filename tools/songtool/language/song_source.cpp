// The compiler's stages: the text is checked and parsed (source_tree), read into a song model
// (song_model, machine_source) with its small grammars (song_grammar), and one arrangement is
// laid out as an image (image_builder). Each stage throws SourceFailure at its first problem.
#include "tools/songtool/language/song_source.h"

#include <exception>

#include "tools/songtool/language/image_builder.h"
#include "tools/songtool/language/song_model.h"
#include "tools/songtool/language/source_tree.h"

std::variant<CompiledSong, SourceError> compileSongText(std::string_view text, const std::string& fileName,
                                                        const SourceFiles& files, const std::string& arrangement) {
    try {
        const SourceTree source(text, fileName);
        const SongModel model = readSongModel(source, files);
        return buildSongImage(source, model, arrangement);
    } catch (const SourceFailure& failure) {
        return failure.error;
    } catch (const std::exception& error) {
        // Only the TOML library throws anything else; its messages carry their own location.
        return SourceError{{fileName, 0, 0}, std::string("the TOML parser failed: ") + error.what()};
    }
}
