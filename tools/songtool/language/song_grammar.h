// The small grammars inside a song source's strings, and the times of the command line: words,
// names, bar positions, section lengths, placements, section uses and connections. Each reader
// returns nothing on failure and says why in `error`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "song/tempo_map.h"
#include "tools/songtool/language/source_text.h"

inline constexpr int64_t kMaxTicks = INT32_MAX;  // the longest song an image can hold

// A word of the source and where it starts.
struct Token {
    std::string text;
    SourceLocation where;
};

// A whole decimal number of at most 12 characters (a sign allowed); nothing for anything else.
std::optional<int64_t> parseInteger(std::string_view text);

// Letters, digits and _, not starting with a digit, at most 64 characters.
bool isIdentifier(std::string_view name);

// Whitespace-separated words of a one-line text that starts at `where`.
std::vector<Token> splitWords(std::string_view text, const SourceLocation& where);

// The cells of a pattern text that starts at `start`, one vector per line that holds any: "|"
// separates nothing and "#" starts a comment.
std::vector<std::vector<Token>> cellLines(std::string_view text, const SourceLocation& start);

// +N or -N semitones, N at most 191; nothing for anything else.
std::optional<int> parseTranspose(std::string_view text);

// ---- time ----

// A position in the source, BAR[.BEAT[.TICK]] counted from 1 on the map's bars, or @TICK
// counted from 0: its tick.
std::optional<int64_t> parsePosition(std::string_view text, const TempoMap& map, std::string& error);

// A time on the command line: TICK, M:SS[.fraction] (the tick playing then) or
// bBAR[.BEAT[.TICK]] on the map's bars. Nothing, with `error` set, when the text is none of
// these or lies after the map's last tick.
std::optional<int64_t> parseSongTime(std::string_view text, const TempoMap& map, std::string& error);

// The most whole bars a song can last.
int64_t maxBars(const TempoMap& map);

// "N bars" when the ticks are whole bars, else "N ticks" ("1 bar", "1 tick").
std::string describeLength(int64_t ticks, const TempoMap& map);

// ---- placements, section uses and connections ----

// POSITION PATTERN [xCOUNT] [+SEMITONES|-SEMITONES]
struct Placement {
    SourceLocation where;
    Token pattern;
    int64_t start = 0;
    int64_t count = 1;
    int transpose = 0;
};
std::optional<Placement> parsePlacement(std::string_view text, const SourceLocation& where, const TempoMap& map,
                                        SourceError& error);

// NAME[:BARS] [+N|-N]: a section, maybe cut to its first BARS bars, maybe transposed.
struct SectionUse {
    Token section;
    std::optional<int64_t> cutTicks;
    int transpose = 0;
};
std::optional<SectionUse> parseSectionUse(std::string_view text, const SourceLocation& where, const TempoMap& map,
                                          SourceError& error);

// SOURCE -> TARGET [AMOUNT], split into its words; the names and the amount are not checked.
struct ConnectionWords {
    Token source;
    Token target;
    std::optional<Token> amount;
};
std::optional<ConnectionWords> splitConnection(std::string_view text, const SourceLocation& where, SourceError& error);
