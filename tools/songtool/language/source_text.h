// Song source text: places in it, the errors that point at them, and the checks the raw text
// must pass before the TOML parser reads it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kMaxSourceBytes = 4u << 20;  // a long piece is a few hundred KB; the parser needs ~50× in memory

struct SourceLocation {
    std::string file;
    int line = 0;    // 1-based; 0 when the problem concerns the whole file
    int column = 0;  // 1-based
};

struct SourceError {
    SourceLocation where;
    std::string message;
    std::string describe() const;  // "file:line:column: message"
};

// Thrown by the compiler's stages at the first problem; compileSongText turns it into its result.
struct SourceFailure {
    SourceError error;
};

// The size, encoding and nesting checks of a source text; the first problem found, if any.
std::optional<SourceError> checkSourceText(std::string_view text, const std::string& fileName);

// "text" with its double quotes, as messages quote names and words of the source.
std::string inQuotes(std::string_view text);

// The message followed by " (did you mean "NAME"?)" when one of `candidates` is close to `word`.
std::string withSuggestion(std::string message, std::string_view word, const std::vector<std::string>& candidates);
