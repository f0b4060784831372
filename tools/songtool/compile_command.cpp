// songtool compile and decompile.
#include <cstdio>
#include <filesystem>

#include "tools/songtool/commands.h"
#include "tools/songtool/console.h"
#include "tools/songtool/language/decompile.h"
#include "tools/songtool/language/song_source.h"
#include "tools/songtool/output.h"

int runCompile(const CompileOptions& options) {
    std::optional<LoadedImage> loaded;
    if (isStdStream(options.sourcePath)) {
        loaded = loadSongInput(options.sourcePath, options.arrangement);
        if (loaded && !loaded->fromSource) {
            printError("-: stdin holds a song image; compile takes a song source");
            return kExitFailure;
        }
    } else {
        // Any file name is read as a source here, whatever its extension.
        auto result = compileSongFile(options.sourcePath, options.arrangement);
        if (auto* error = std::get_if<SourceError>(&result)) {
            std::fprintf(stderr, "%s\n", error->describe().c_str());
            return kExitFailure;
        }
        for (const std::string& warning : std::get<CompiledSong>(result).warnings) printWarning(warning);
        loaded = loadedFromCompiled(std::move(std::get<CompiledSong>(result)), baseNameOf(options.sourcePath));
    }
    if (!loaded) return kExitFailure;
    return writeOutputFile(options.outputPath, loaded->bytes) ? 0 : kExitFailure;
}

int runDecompile(const DecompileOptions& options) {
    auto loaded = loadImageFile(options.imagePath);
    if (!loaded) return kExitFailure;
    const bool toStdout = options.outputPath.empty() || isStdStream(options.outputPath);
    // Side files are named after the source: work/full.toml gets work/full_sampler1_slot0.gsm.
    const std::filesystem::path output(options.outputPath);
    const std::string prefix = toStdout ? "" : output.stem().string() + "_";
    const DecompiledSource source = decompileSong(loaded->song, prefix);
    if (toStdout) {
        if (!source.sideFiles.empty()) {
            printWarning("the source on stdout refers to " + std::to_string(source.sideFiles.size()) +
                         " sample file(s), which are not written; give -o FILE to write them beside the source");
        }
        return writeOutputFile("-", source.text) ? 0 : kExitFailure;
    }
    for (const auto& [name, bytes] : source.sideFiles) {
        if (!writeOutputFile((output.parent_path() / name).string(), bytes)) return kExitFailure;
    }
    return writeOutputFile(options.outputPath, source.text) ? 0 : kExitFailure;
}
