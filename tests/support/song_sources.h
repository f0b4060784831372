// Song sources for the songtool tests: compiling text, and the examples of the guides.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "support/files.h"
#include "tools/songtool/language/song_source.h"

// Compiles source text named "test.toml"; fails the test on an error.
inline CompiledSong compileOrFail(const std::string& text, const std::string& arrangement = "",
                                  const std::string& baseDirectory = "") {
    auto result = compileSongText(text, "test.toml", baseDirectory, arrangement);
    if (auto* error = std::get_if<SourceError>(&result)) {
        ADD_FAILURE() << error->describe();
        return {};
    }
    return std::get<CompiledSong>(result);
}

// The error of a source that must not compile ("" when it compiles).
inline std::string compileError(const std::string& text, const std::string& arrangement = "",
                                const std::string& baseDirectory = "") {
    auto result = compileSongText(text, "test.toml", baseDirectory, arrangement);
    if (auto* error = std::get_if<SourceError>(&result)) return error->describe();
    return "";
}

// The last ```toml block of a document: the complete example song of a guide.
inline std::string lastTomlBlock(const std::string& document) {
    const std::string open = "```toml\n";
    const size_t start = document.rfind(open);
    if (start == std::string::npos) return "";
    const size_t end = document.find("```", start + open.size());
    return document.substr(start + open.size(), end - start - open.size());
}

// The example song of docs/song-format.md.
inline std::string formatExample() {
    return lastTomlBlock(readText(std::string(TEST_SOURCE_DIR) + "/../docs/song-format.md"));
}

// The example song of docs/songtool-guide.md.
inline std::string guideExample() {
    return lastTomlBlock(readText(std::string(TEST_SOURCE_DIR) + "/../docs/songtool-guide.md"));
}
