// One bar grammar, BAR[.BEAT[.TICK]] counted from 1, serves the source's positions and the
// command line's bBAR times; the tempo map owns the arithmetic of bars and of time.
#include "tools/songtool/language/song_grammar.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>

#include "song/song_image.h"
#include "tools/songtool/language/windows.h"

namespace {

// Highest bar number a position may name; barRangeProblem checks it before the numbers reach the
// tempo map.
constexpr int64_t kMaxBar = 1'000'000;
// Converts whole seconds to frames in clockFrame, derived from the per-minute constant.
constexpr double kFramesPerSecond = kFramesPerMinute / 60.0;

using BarNumbers = std::array<int64_t, 3>;  // bar, beat, tick as written

// The numbers of BAR[.BEAT[.TICK]], beat and tick 1 when left out; nothing for another form.
std::optional<BarNumbers> barNumbers(std::string_view text) {
    // Beat and tick default to 1, so "5" reads as bar 5, beat 1, tick 1.
    BarNumbers parts = {1, 1, 1};
    size_t begin = 0;
    int count = 0;
    // Reads at most three dot-separated parts; begin becomes npos only when the last part read ran
    // to the end of the text.
    while (count < 3) {
        const size_t dot = text.find('.', begin);
        const auto part = parseInteger(text.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin));
        // An unreadable part stops the loop with begin still inside the text, so the check below
        // rejects it. "5." fails this way because the empty part after the dot is not an integer.
        if (!part) break;
        parts[count++] = *part;
        if (dot == std::string_view::npos) {
            begin = std::string_view::npos;
            break;
        }
        begin = dot + 1;
    }
    if (count == 0 || begin != std::string_view::npos) return std::nullopt;
    return parts;
}

// Why the numbers name no place in the map's bars; empty when they name one.
std::string barRangeProblem(const BarNumbers& parts, const TempoMap& map) {
    // Bars, beats and ticks all count from 1. The beat and tick bounds come from the map, so with
    // 4 beats per bar "3.5" fails on its beat.
    if (parts[0] < 1 || parts[0] > kMaxBar) return "bar " + std::to_string(parts[0]) + " is out of range (bars count from 1)";
    if (parts[1] < 1 || parts[1] > map.beatsPerBar()) {
        return "beat " + std::to_string(parts[1]) + " is out of range: a bar has beats 1 to " + std::to_string(map.beatsPerBar());
    }
    if (parts[2] < 1 || parts[2] > map.ticksPerBeat()) {
        return "tick " + std::to_string(parts[2]) + " is out of range: a beat has ticks 1 to " + std::to_string(map.ticksPerBeat());
    }
    return {};
}

// Both callers run barRangeProblem first, so beat and tick are within the map's counts before the
// casts to int.
int64_t tickOfBarNumbers(const BarNumbers& parts, const TempoMap& map) {
    return map.tickOfBar({parts[0], static_cast<int>(parts[1]), static_cast<int>(parts[2])});
}

// Rejects negative numbers. parseSongTime relies on this so that "-5" is not read as a tick.
std::optional<int64_t> parseWhole(std::string_view text) {
    const auto value = parseInteger(text);
    if (!value || *value < 0) return std::nullopt;
    return value;
}

// M:SS[.fraction] to the frame it names; nothing for another form.
std::optional<int64_t> clockFrame(std::string_view text) {
    // Minutes are the whole non-negative number before the first colon; everything after it is the
    // seconds.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto minutes = parseWhole(text.substr(0, colon));
    const std::string_view rest = text.substr(colon + 1);
    // Digits with an optional fraction, read by strtod (no floating-point from_chars in every
    // C++ library the compiler is built with, the browser's among them).
    const bool digits = std::any_of(rest.begin(), rest.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    const size_t point = rest.find('.');
    const auto plain = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    // The seconds must be digits, optionally followed by one point and more digits. A second point
    // fails because the part after the first point is no longer plain, so "1:2.3.4" is rejected.
    if (!minutes || !digits || rest.size() > 32 || !plain(rest.substr(0, point)) ||
        (point != std::string_view::npos && !plain(rest.substr(point + 1)))) {
        return std::nullopt;
    }
    const double seconds = std::strtod(std::string(rest).c_str(), nullptr);
    // Seconds must be below 60 and minutes below 100000, so "1:75" is rejected rather than read as
    // 2:15.
    if (!(seconds >= 0 && seconds < 60) || *minutes >= 100000) return std::nullopt;
    // The cast truncates toward zero. "1:23.5" becomes 83.5 seconds times kFramesPerSecond, and
    // any fractional frame is dropped.
    return static_cast<int64_t>((*minutes * 60 + seconds) * kFramesPerSecond);
}

}  // namespace

// from_chars must consume the whole text, so "12a" and " 12" fail. The 12-character cap keeps
// every accepted value far inside int64_t.
std::optional<int64_t> parseInteger(std::string_view text) {
    int64_t value = 0;
    if (text.empty() || text.size() > 12) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Every character is checked, the first included. The casts to unsigned char keep the <cctype>
// calls defined for bytes above 127.
bool isIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Columns count bytes from where.column. For example, "  C-4 x" starting at column 10 yields "C-4"
// at column 12 and "x" at column 16. Empty words are never produced.
std::vector<Token> splitWords(std::string_view text, const SourceLocation& where) {
    std::vector<Token> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) {
            SourceLocation at = where;
            at.column += static_cast<int>(start);
            words.push_back({std::string(text.substr(start, i - start)), at});
        }
    }
    return words;
}

// The loop runs while begin <= size so that a last line without '\n' is read. A trailing '\n'
// yields one more empty line, which is dropped. Only the first line starts at start.column; later
// lines start at column 1 and advance the line number. Lines with no cells are dropped, so an
// index into the result is not a source line; each token keeps its own location.
std::vector<std::vector<Token>> cellLines(std::string_view text, const SourceLocation& start) {
    std::vector<std::vector<Token>> lines;
    int lineNumber = start.line;
    int firstColumn = start.column;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::vector<Token> cells;
        for (Token& word : splitWords(line, {start.file, lineNumber, firstColumn})) {
            // Only a word that begins with '#' starts a comment; "a#b" stays a cell. The check
            // reads text[0] without a size test because splitWords yields only non-empty words.
            if (word.text[0] == '#') break;
            // Only a standalone "|" is skipped; "|C-4" stays a cell as written.
            if (word.text == "|") continue;
            cells.push_back(std::move(word));
        }
        if (!cells.empty()) lines.push_back(std::move(cells));
        ++lineNumber;
        firstColumn = 1;
        begin = end + 1;
    }
    return lines;
}

// A sign is required, so "12" is not a transposition. "-0" gives 0.
std::optional<int> parseTranspose(std::string_view text) {
    if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    const auto value = parseInteger(text.substr(1));
    if (!value || *value > 191) return std::nullopt;
    return static_cast<int>(text[0] == '-' ? -*value : *value);
}

// The '@' form counts ticks from 0 up to kMaxTicks. The bar form counts from 1 and goes through
// barRangeProblem. On the bar path, success leaves error empty because the empty result of
// barRangeProblem is assigned to it.
std::optional<int64_t> parsePosition(std::string_view text, const TempoMap& map, std::string& error) {
    if (!text.empty() && text[0] == '@') {
        const auto tick = parseInteger(text.substr(1));
        if (!tick || *tick < 0 || *tick > kMaxTicks) {
            error = inQuotes(text) + " is not a tick (@0, @512, ...)";
            return std::nullopt;
        }
        return *tick;
    }
    const auto parts = barNumbers(text);
    if (!parts) {
        error = inQuotes(text) + " is not a position: write BAR, BAR.BEAT or BAR.BEAT.TICK (from 1), or @TICK";
        return std::nullopt;
    }
    error = barRangeProblem(*parts, map);
    if (!error.empty()) return std::nullopt;
    return tickOfBarNumbers(*parts, map);
}

// The forms are tried in order: a plain whole number is a tick, then M:SS, then bBAR. A "b" bar
// that is out of range falls through to the generic message rather than a range message.
std::optional<int64_t> parseSongTime(std::string_view text, const TempoMap& map, std::string& error) {
    std::optional<int64_t> tick = parseWhole(text);
    if (!tick) {
        if (const auto frame = clockFrame(text)) {
            // Converts the clock frame to the tick playing at that frame on the map's tempo.
            tick = map.tickAtFrame(*frame);
        } else if (text.size() > 1 && text[0] == 'b') {
            const auto parts = barNumbers(text.substr(1));
            if (parts && barRangeProblem(*parts, map).empty()) tick = tickOfBarNumbers(*parts, map);
        }
    }
    if (!tick) {
        error = inQuotes(text) + " is not a time: write a tick (512), minutes:seconds (1:23.5) or a bar (b33, b33.2.1)";
        return std::nullopt;
    }
    // A tick equal to tickCount passes, so the song's end itself can be named.
    if (*tick > map.tickCount()) {
        error = inQuotes(text) + " lies after the end of the song (" + std::to_string(map.tickCount()) + " ticks)";
        return std::nullopt;
    }
    return tick;
}

// Integer division drops any partial bar left over at kMaxTicks.
int64_t maxBars(const TempoMap& map) { return kMaxTicks / map.ticksPerBar(); }

// If a bar were 64 ticks, 128 would give "2 bars", 64 would give "1 bar", 100 would give "100
// ticks" and 0 would give "0 bars".
std::string describeLength(int64_t ticks, const TempoMap& map) {
    const bool bars = ticks % map.ticksPerBar() == 0;
    const int64_t count = bars ? ticks / map.ticksPerBar() : ticks;
    return std::to_string(count) + (bars ? " bar" : " tick") + (count == 1 ? "" : "s");
}

// Takes two to four words: the position, then the pattern token (not checked here), then xCOUNT
// and ±SEMITONES in any order. When one kind is given twice, the later word wins.
std::optional<Placement> parsePlacement(std::string_view text, const SourceLocation& where, const TempoMap& map,
                                        SourceError& error) {
    const std::vector<Token> words = splitWords(text, where);
    const char* grammar = "a placement is written \"POSITION PATTERN [xCOUNT] [+SEMITONES|-SEMITONES]\"";
    if (words.size() < 2 || words.size() > 4) {
        error = {where, grammar};
        return std::nullopt;
    }
    Placement placement;
    placement.where = where;
    // parsePosition fills only the message, so the location of the position word is attached
    // afterwards.
    const auto start = parsePosition(words[0].text, map, error.message);
    if (!start) {
        error.where = words[0].where;
        return std::nullopt;
    }
    placement.start = *start;
    placement.pattern = words[1];
    for (size_t k = 2; k < words.size(); ++k) {
        const std::string& word = words[k].text;
        if (word.size() > 1 && word[0] == 'x') {
            const auto count = parseInteger(std::string_view(word).substr(1));
            if (!count || *count < 1 || *count > kMaxRow) {
                error = {words[k].where, "the count must be x1 to x65535"};
                return std::nullopt;
            }
            placement.count = *count;
        } else if (const auto transpose = parseTranspose(word)) {
            placement.transpose = *transpose;
        } else {
            error = {words[k].where, inQuotes(word) + " is neither a count (x4) nor a transposition (+12, -5); " + grammar};
            return std::nullopt;
        }
    }
    return placement;
}

// Takes a name, optionally followed by ":BARS", then an optional transposition. "verse:2 -3" gives
// section "verse", cutTicks of 2 × ticksPerBar and transpose -3. The name is not looked up here.
std::optional<SectionUse> parseSectionUse(std::string_view text, const SourceLocation& where, const TempoMap& map,
                                          SourceError& error) {
    const std::vector<Token> words = splitWords(text, where);
    if (words.empty() || words.size() > 2) {
        error = {where, "a section entry is written \"NAME[:BARS] [+N|-N]\""};
        return std::nullopt;
    }
    SectionUse use;
    use.section = words[0];
    const size_t colon = words[0].text.find(':');
    if (colon != std::string::npos) {
        const auto bars = parseInteger(std::string_view(words[0].text).substr(colon + 1));
        // Bars from 0 to maxBars, so the multiplication below stays within kMaxTicks.
        if (!bars || *bars < 0 || *bars > maxBars(map)) {
            error = {words[0].where, "the bars after ':' must be a number of bars"};
            return std::nullopt;
        }
        use.cutTicks = *bars * map.ticksPerBar();
        // The name loses its ":BARS" but keeps the whole word's location.
        use.section.text = words[0].text.substr(0, colon);
    }
    if (words.size() == 2) {
        const auto transpose = parseTranspose(words[1].text);
        if (!transpose) {
            error = {words[1].where, inQuotes(words[1].text) + " is not a transposition (+2, -12)"};
            return std::nullopt;
        }
        use.transpose = *transpose;
    }
    return use;
}

// Splits at the first "->". The left side must be exactly one word and the right side one or two
// words. "lfo -> synth 128" gives source "lfo", target "synth" and amount text "128".
std::optional<ConnectionWords> splitConnection(std::string_view text, const SourceLocation& where, SourceError& error) {
    const size_t arrow = text.find("->");
    if (arrow == std::string_view::npos) {
        error = {where, "a connection is written \"SOURCE -> TARGET AMOUNT\""};
        return std::nullopt;
    }
    const std::vector<Token> left = splitWords(text.substr(0, arrow), where);
    SourceLocation rightAt = where;
    // Shifts the right side's start past the arrow so that its tokens carry their own source
    // columns.
    rightAt.column += static_cast<int>(arrow + 2);
    const std::vector<Token> right = splitWords(text.substr(arrow + 2), rightAt);
    if (left.size() != 1 || right.empty() || right.size() > 2) {
        error = {where, "a connection is written \"SOURCE -> TARGET AMOUNT\" (AMOUNT 0..255, default 255)"};
        return std::nullopt;
    }
    ConnectionWords words{left[0], right[0], std::nullopt};
    if (right.size() == 2) words.amount = right[1];
    return words;
}
