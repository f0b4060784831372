// songtool compile and decompile.
#include <cstdio>
#include <fstream>

#include "tools/songtool/commands.h"
#include "tools/songtool/decompile.h"
#include "tools/songtool/song_source.h"

int runCompile(const CompileOptions& options) {
    auto result = compileSongFile(options.sourcePath, options.arrangement);
    if (auto* error = std::get_if<SourceError>(&result)) {
        std::fprintf(stderr, "%s\n", error->describe().c_str());
        return 1;
    }
    const CompiledSong& compiled = std::get<CompiledSong>(result);
    for (const std::string& warning : compiled.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
    return writeOutputFile(options.outputPath, writeSongImage(compiled.song)) ? 0 : 1;
}

int runDecompile(const DecompileOptions& options) {
    auto loaded = loadImageFile(options.imagePath);
    if (!loaded) return 1;
    std::string directory, prefix;
    if (!options.outputPath.empty()) {
        const size_t slash = options.outputPath.find_last_of('/');
        directory = slash == std::string::npos ? "" : options.outputPath.substr(0, slash + 1);
        std::string stem = options.outputPath.substr(slash == std::string::npos ? 0 : slash + 1);
        if (const size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
        prefix = stem + "_";
    }
    const DecompiledSource source = decompileSong(loaded->song, prefix);
    for (const auto& [name, bytes] : source.sideFiles) {
        if (!writeOutputFile(directory + name, bytes)) return 1;
    }
    if (options.outputPath.empty()) {
        std::fputs(source.text.c_str(), stdout);
        return 0;
    }
    return writeOutputFile(options.outputPath, std::vector<uint8_t>(source.text.begin(), source.text.end())) ? 0 : 1;
}
