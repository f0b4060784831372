// songtool compile and decompile.
#include <cstdio>
#include <filesystem>

#include "tools/songtool/commands.h"
#include "tools/songtool/console.h"
#include "tools/songtool/language/decompile.h"
#include "tools/songtool/language/song_source.h"
#include "tools/songtool/output.h"

namespace {

// SONG-ARRANGEMENT.img in the working directory, as render names its files.
std::string defaultImagePath(const LoadedImage& loaded) {
    // An empty arrangement adds no suffix: song "tune" gives "tune.img", and with arrangement
    // "full" it gives "tune-full.img".
    return loaded.songName + (loaded.arrangement.empty() ? "" : "-" + loaded.arrangement) + ".img";
}

}  // namespace

int runCompile(const CompileOptions& options) {
    std::optional<LoadedImage> loaded;
    // On stdin the content decides between image and source, and loadSongInput prints its own
    // errors. An image found there is refused, because compile only takes a source.
    if (isStdStream(options.sourcePath)) {
        loaded = loadSongInput(options.sourcePath, options.arrangement);
        if (loaded && !loaded->fromSource) {
            printError("-: stdin holds a song image; compile takes a song source");
            return kExitFailure;
        }
    } else {
        // Any file name is read as a source here, whatever its extension.
        auto result = compileSongFile(options.sourcePath, options.arrangement);
        // The compiler's error is printed as its own full description, without the "songtool:"
        // prefix that printError adds.
        if (auto* error = std::get_if<SourceError>(&result)) {
            std::fprintf(stderr, "%s\n", error->describe().c_str());
            return kExitFailure;
        }
        // Warnings are printed before the image is built, so they still appear if writing the
        // output fails later.
        for (const std::string& warning : std::get<CompiledSong>(result).warnings) printWarning(warning);
        // The source's base name becomes the song name, which defaultImagePath then uses for the
        // output file.
        loaded = loadedFromCompiled(std::move(std::get<CompiledSong>(result)), baseNameOf(options.sourcePath));
    }
    // Only the stdin path can get here with nothing, and loadSongInput has already printed why.
    if (!loaded) return kExitFailure;
    const std::string output = options.outputPath.empty() ? defaultImagePath(*loaded) : options.outputPath;
    if (!writeOutputFile(output, loaded->bytes)) return kExitFailure;
    // The summary goes to stderr and only for a file output; a song of 0 ticks gets its own
    // wording in place of a length and bar span.
    if (!isStdStream(output)) {
        const TempoMap tempo = loaded->tempoMap();
        const int ticks = loaded->song.tickCount;
        printStatus("wrote " + output + " (" + std::to_string(loaded->bytes.size()) + " bytes): " +
                    (ticks == 0 ? std::string("a song of no ticks")
                                : clockTime(tempo.songFrames()) + ", " + barSpan(tempo, 0, ticks) + ", " + std::to_string(ticks) + " ticks"));
    }
    return 0;
}

int runDecompile(const DecompileOptions& options) {
    auto loaded = loadImageFile(options.imagePath);
    if (!loaded) return kExitFailure;
    // Both an empty output path and "-" send the source to stdout.
    const bool toStdout = options.outputPath.empty() || isStdStream(options.outputPath);
    // Side files are named after the source: work/full.toml gets work/full_sampler1_slot0.gsm.
    const std::filesystem::path output(options.outputPath);
    const std::string prefix = toStdout ? "" : output.stem().string() + "_";
    const DecompiledSource source = decompileSong(loaded->song, prefix);
    if (toStdout) {
        // On stdout no sample files are written, so the warning counts the files that the printed
        // source names but that do not exist.
        if (!source.sideFiles.empty()) {
            printWarning("the source on stdout refers to " + std::to_string(source.sideFiles.size()) +
                         " sample file(s), which are not written; give -o FILE to write them beside the source");
        }
        return writeOutputFile("-", source.text) ? 0 : kExitFailure;
    }
    // Sample files go into the output's directory before the source is written. The first failed
    // write stops the command, and files already written are left in place.
    for (const auto& [name, bytes] : source.sideFiles) {
        if (!writeOutputFile((output.parent_path() / name).string(), bytes)) return kExitFailure;
    }
    return writeOutputFile(options.outputPath, source.text) ? 0 : kExitFailure;
}
