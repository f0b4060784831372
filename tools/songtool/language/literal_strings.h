// The multi-line literal strings ('''...''') of a song source, taken out of the text before the
// TOML parser reads it. toml11 scans such a string at about a microsecond a character, and the
// pattern texts are most of a song: the parser is given an empty '''''' in their place, the
// tree gets their contents back afterwards, and offsets in the shortened text map back to the
// text as written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class LiteralStrings {
public:
    // Finds the strings that can be taken out: those the parser would read as they stand (no
    // control characters, a closing of exactly three quotes). Others stay for the parser to
    // read or to refuse.
    explicit LiteralStrings(std::string_view text);

    // The text for the parser: the source with every string taken out left empty.
    const std::string& parsedText() const { return parsed_; }
    bool empty() const { return cuts_.empty(); }

    // The offset in the source of an offset in the parsed text.
    size_t sourceOffset(size_t parsedOffset) const;

    // The value of the string whose opening quotes stand at `sourceOffset` in the source (the
    // newline right after the quotes dropped, as TOML does); nullptr for a string not taken out.
    const std::string* contents(size_t sourceOffset) const;

private:
    struct Cut {
        size_t parsedOffset;  // where the body was taken out: right after the opening quotes
        size_t removed;       // the bytes taken out up to and including this string
        size_t sourceOpening; // the offset of its opening quotes in the source
        std::string value;
    };
    std::string parsed_;
    std::vector<Cut> cuts_;  // in text order
};
