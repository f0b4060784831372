// The raw text is checked before the TOML parser sees it: the parser is recursive and
// mishandles invalid UTF-8 inside strings, so such input is refused with a position instead.
#include "tools/songtool/language/source_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "song/song_image.h"
#include "tools/songtool/language/parameter_names.h"

namespace {

constexpr int kMaxNesting = 64;  // brackets and braces; deeper input would only exhaust the stack

// Rejects sources nested deeper than any song needs, before the recursive parser sees them.
std::optional<SourceLocation> excessiveNesting(std::string_view text) {
    // Only brackets and braces outside comments and strings count toward the depth; line and
    // column are tracked so the error can point at the opening that goes too deep.
    int depth = 0, line = 1, column = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            column = 1;
            continue;
        }
        // A comment runs to the end of its line; the newline is left for the next turn so that the
        // line count still advances.
        if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            // Three equal quotes open a multi-line string that only the same three close;
            // otherwise the string ends at the matching quote or at the line's end.
            const bool triple = text.substr(i, 3) == std::string(3, c);
            const std::string_view close = triple ? std::string_view(c == '"' ? "\"\"\"" : "'''") : std::string_view(&text[i], 1);
            size_t j = i + (triple ? 3 : 1);
            for (; j < text.size(); ++j) {
                // In double-quoted strings a backslash skips the next character, so \" does not
                // close the string; single-quoted strings have no escapes.
                if (c == '"' && text[j] == '\\') {
                    ++j;
                    continue;
                }
                if (!triple && text[j] == '\n') break;
                if (text.substr(j, close.size()) == close) break;
            }
            // Newlines inside a multi-line string still advance the line count.
            for (size_t k = i; k < j && k < text.size(); ++k) {
                if (text[k] == '\n') ++line;
            }
            // This leaves i on the last character of the closing quotes so that the loop's ++i
            // steps past them; an unclosed string ends the scan.
            i = std::min(text.size(), j + close.size()) - 1;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) return SourceLocation{"", line, column};
        } else if (c == ']' || c == '}') {
            // A stray closer cannot take the depth below zero, so it cannot hide deeper nesting
            // later on.
            depth = std::max(0, depth - 1);
        }
        ++column;
    }
    return std::nullopt;
}

// The position of the first byte that breaks UTF-8.
std::optional<SourceLocation> invalidUtf8(std::string_view text) {
    int line = 1, column = 1;
    size_t i = 0;
    while (i < text.size()) {
        // The lead byte sets the sequence length, the smallest value that length may encode, and
        // its payload bits; E2 82 AC builds 0x20AC, above 0x800, and passes.
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        uint32_t lowest = 0, value = c;
        if (c >= 0xF0 && c <= 0xF4) {
            length = 4, lowest = 0x10000, value = c & 0x07;
        } else if (c >= 0xE0) {
            length = 3, lowest = 0x800, value = c & 0x0F;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2, lowest = 0x80, value = c & 0x1F;
        } else if (c >= 0x80) {
            return SourceLocation{"", line, column};
        }
        // Leads above 0xF4, which reach this check through the three-byte branch, and sequences
        // cut off by the end of the text are refused.
        if (c >= 0xF5 || i + length > text.size()) return SourceLocation{"", line, column};
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return SourceLocation{"", line, column};
            value = value << 6 | (next & 0x3F);
        }
        // Overlong forms such as E0 80 80 (value 0, below 0x800), values past 0x10FFFF and UTF-16
        // surrogate halves are refused; columns count characters, not bytes.
        if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return SourceLocation{"", line, column};
        if (c == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        i += length;
    }
    return std::nullopt;
}

}  // namespace

std::string SourceError::describe() const {
    std::string text = where.file;
    if (where.line > 0) text += ":" + std::to_string(where.line) + ":" + std::to_string(where.column);
    return text + ": " + message;
}

// The checks run in this order, and the error names the first one that fails, so an oversized file
// is reported before its encoding is examined.
std::optional<SourceError> checkSourceText(std::string_view text, const std::string& fileName) {
    if (text.size() > kMaxSourceBytes) return SourceError{{fileName, 0, 0}, "the source is larger than 4 MiB"};
    const std::array<uint8_t, 4> imageMagic = SongDescription().magic;
    // A text that begins with the image's magic bytes is a compiled image given where a source was
    // expected.
    if (text.substr(0, imageMagic.size()) == std::string_view(reinterpret_cast<const char*>(imageMagic.data()), imageMagic.size())) {
        return SourceError{{fileName, 0, 0}, "a song image, not a song source (songtool decompile writes a source from an image)"};
    }
    if (auto bad = invalidUtf8(text)) {
        bad->file = fileName;
        return SourceError{*bad, "this byte is not valid UTF-8 (save the source as UTF-8)"};
    }
    if (auto deep = excessiveNesting(text)) {
        deep->file = fileName;
        return SourceError{*deep, "arrays or tables nested more than 64 deep"};
    }
    return std::nullopt;
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string withSuggestion(std::string message, std::string_view word, const std::vector<std::string>& candidates) {
    const std::string suggestion = suggestName(word, candidates);
    // When no candidate is close enough the suggestion is empty and the message is returned as it
    // came.
    if (!suggestion.empty()) message += " (did you mean " + inQuotes(suggestion) + "?)";
    return message;
}
