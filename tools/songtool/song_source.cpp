// Song sources: the TOML structure is parsed by toml11; pattern lines, placements and
// connections are small grammars of their own, read here with their exact source positions.
#include "tools/songtool/song_source.h"

#include <toml.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "engine/machine_kinds.h"
#include "tools/songtool/cells.h"
#include "tools/songtool/parameter_names.h"
#include "tools/songtool/sample_encoding.h"
#include "tools/songtool/windows.h"
#include "tools/songtool/work_order.h"

namespace {

constexpr size_t kMaxSourceBytes = 4u << 20;    // a long piece is a few hundred KB; the parser needs ~50× in memory
constexpr size_t kMaxImageBytes = 256u << 20;   // rows and samples together, as songtool reads images
constexpr int64_t kMaxCellWork = 200'000'000;   // cells read and written by all placements: seconds, not hours
constexpr int kMaxNesting = 64;         // brackets and braces; deeper input would only exhaust the stack
// Tick positions and lengths are capped at the int32 range, because build stores the arrangement
// length in song_.tickCount as an int32_t.
constexpr int64_t kMaxTicks = INT32_MAX;
// Checked before a gsm sample file is loaded into memory, so an oversized file is refused without
// reading it.
constexpr size_t kMaxSampleFileBytes = 64u << 20;

using Value = toml::value;

// The one exception type that fail throws; compileSongText catches it and returns the SourceError
// inside, so the first error stops compilation.
struct Failure {
    SourceError error;
};

// A word of source text with the position of its first character, so later checks can point at the
// exact cell, name or count that is wrong.
struct Token {
    std::string text;
    SourceLocation where;
};

// A [[machine]] entry as read, before any rows exist; build turns it into a MachineBlock once the
// arrangement, and with it the song length, is known.
struct MachineSource {
    std::string name;
    SourceLocation where;
    // A machine kind number, from an integer kind or from machineTypeByName; 0 only for the Master
    // entry that parseMachines adds itself.
    int type = 0;
    int tracks = 1;
    std::vector<std::pair<int, uint8_t>> params;   // row byte, value
    // Default gives one row, Song one row per arrangement tick, and Fixed exactly fixedRows rows;
    // note-playing and Glitch kinds get a row per tick unless Fixed is chosen.
    enum class Rows { Default, Song, Fixed } rowsMode = Rows::Default;
    int fixedRows = 0;
    // Auto asks autoWindow for the row range, All spans 0 to kMaxRow, and Fixed uses windowFirst
    // and windowLast as written.
    enum class Window { Auto, All, Fixed } windowMode = Window::Auto;
    int windowFirst = 0, windowLast = 0;
    // Empty unless the source sets release; it is passed to autoWindow when the window is Auto.
    std::optional<int> releaseTicks;
    // When false, section transpositions are not applied to this machine's placements, though a
    // placement's own +N or -N still is.
    bool transpose = true;
    std::vector<SampleRecord> samples;
};

// A named pattern: each line has exactly columns.size() cells, and length is at least the number
// of lines, so that length can serve as the stride between repeats.
struct PatternSource {
    std::string name;
    SourceLocation where;
    std::vector<Token> columns;
    std::vector<std::vector<Token>> lines;
    // The rows the pattern spans; lines beyond the written ones set nothing, which leaves gaps
    // when the pattern repeats.
    int length = 0;
};

// One "POSITION PATTERN [xCOUNT] [+N|-N]" entry, with the pattern name kept as a token so a
// missing pattern can be reported where it is written.
struct Placement {
    SourceLocation where;
    Token pattern;
    // In ticks, counted from the start of the section or arrangement the placement belongs to, not
    // from the start of the song.
    int64_t start = 0;
    // How many times the pattern is laid end to end, each copy pattern.length ticks after the one
    // before.
    int64_t count = 1;
    int transpose = 0;
};

// Placements per machine slot, in the order written.
using PlacementMap = std::map<int, std::vector<Placement>>;

// A section: its own length in ticks and the placements it holds, which are copied into the song
// at each use.
struct SectionSource {
    std::string name;
    SourceLocation where;
    int64_t ticks = 0;
    PlacementMap placements;
};

// One entry of an arrangement's sections list, such as "chorus:4 +2".
struct SectionUse {
    Token section;
    // When set, the section is cut to this many ticks; a cut longer than the section has no
    // effect, because users take the smaller of the two.
    std::optional<int64_t> cutTicks;
    // Added to the transposition of each placement in the section, for machines whose transpose
    // flag is true.
    int transpose = 0;
};

// An arrangement: its total length, the sections played one after another from tick 0, and
// placements of its own laid over them.
struct ArrangementSource {
    std::string name;
    SourceLocation where;
    int64_t ticks = 0;
    std::vector<SectionUse> sections;
    PlacementMap placements;
};

// Names are 1 to 64 characters: a letter or underscore first, then letters, digits or underscores;
// "_bass2" passes, "2bass" and "bass-1" do not.
bool isIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// suggestName's result is appended only when it is non-empty, so a word with nothing close to it
// keeps the plain message.
std::string withSuggestion(std::string message, std::string_view word, const std::vector<std::string>& candidates) {
    const std::string suggestion = suggestName(word, candidates);
    if (!suggestion.empty()) message += " (did you mean " + inQuotes(suggestion) + "?)";
    return message;
}

// The whole text must be a decimal integer; from_chars takes a leading minus, so "-3" gives -3,
// while "3x", "" and anything over 12 characters give nothing.
std::optional<int64_t> parseInteger(std::string_view text) {
    int64_t value = 0;
    if (text.empty() || text.size() > 12) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Whitespace-separated words of a one-line text that starts at `where`.
std::vector<Token> splitWords(std::string_view text, const SourceLocation& where) {
    std::vector<Token> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) {
            SourceLocation at = where;
            // A word's column is the start column plus its byte offset: for "  C-4 ." starting at
            // column 10, "C-4" is at 12 and "." at 16.
            at.column += static_cast<int>(start);
            words.push_back({std::string(text.substr(start, i - start)), at});
        }
    }
    return words;
}

// Rejects sources nested deeper than any song needs, before the recursive parser sees them.
std::optional<SourceLocation> excessiveNesting(std::string_view text) {
    // Counts [ and { outside comments and strings; a closing bracket never takes the depth below
    // zero, so stray closers cannot hide deeper nesting later on.
    int depth = 0, line = 1, column = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            column = 1;
            continue;
        }
        if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            // Quotes are skipped as a whole string, so brackets inside them do not count; a basic
            // string's backslash skips the next character, and a one-quote string also ends at a
            // newline.
            const bool triple = text.substr(i, 3) == std::string(3, c);
            const std::string_view close = triple ? std::string_view(c == '"' ? "\"\"\"" : "'''") : std::string_view(&text[i], 1);
            size_t j = i + (triple ? 3 : 1);
            for (; j < text.size(); ++j) {
                if (c == '"' && text[j] == '\\') {
                    ++j;
                    continue;
                }
                if (!triple && text[j] == '\n') break;
                if (text.substr(j, close.size()) == close) break;
            }
            for (size_t k = i; k < j && k < text.size(); ++k) {
                if (text[k] == '\n') ++line;
            }
            // Jumps to the last character of the closing quotes, or to the end of the text when
            // the string never closes; the loop's ++i then moves past it.
            i = std::min(text.size(), j + close.size()) - 1;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) return SourceLocation{"", line, column};
        } else if (c == ']' || c == '}') {
            depth = std::max(0, depth - 1);
        }
        ++column;
    }
    return std::nullopt;
}

// The position of the first byte that breaks UTF-8 (TOML text is UTF-8; the parser mishandles
// invalid sequences inside strings, so they are refused before it runs).
std::optional<SourceLocation> invalidUtf8(std::string_view text) {
    // Decodes each UTF-8 sequence and refuses stray continuation bytes, truncated sequences,
    // overlong forms, values above 0x10FFFF and surrogates.
    int line = 1, column = 1;
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        uint32_t lowest = 0, value = c;
        // Lead bytes decide the sequence length and the smallest value it may encode: E0 80 80
        // decodes to 0, below 0x800, so it is refused as overlong.
        if (c >= 0xF0 && c <= 0xF4) {
            length = 4, lowest = 0x10000, value = c & 0x07;
        } else if (c >= 0xE0) {
            length = 3, lowest = 0x800, value = c & 0x0F;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2, lowest = 0x80, value = c & 0x1F;
        } else if (c >= 0x80) {
            return SourceLocation{"", line, column};
        }
        // Lead bytes from 0xF5 up land in the three-byte branch above and are refused here, as is
        // a sequence that runs past the end of the text.
        if (c >= 0xF5 || i + length > text.size()) return SourceLocation{"", line, column};
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return SourceLocation{"", line, column};
            value = value << 6 | (next & 0x3F);
        }
        // ED A0 80 decodes to 0xD800, a surrogate, and is refused even though each byte on its own
        // is well formed.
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

// Compiles one source text into a CompiledSong: compile parses the TOML and each section in turn
// into the member fields, then build lays the placements into machine rows.
class Compiler {
public:
    // text_ is only a view, so the caller's text must outlive the Compiler; rawLines_ holds views
    // into it for the column fixes in contentStart and keyLocation.
    Compiler(std::string_view text, std::string fileName, std::string baseDirectory)
        : text_(text), file_(std::move(fileName)), baseDirectory_(std::move(baseDirectory)) {
        // Using <= keeps a final empty line when the text ends in a newline: "a\nb\n" splits into
        // "a", "b" and "".
        size_t start = 0;
        while (start <= text_.size()) {
            const size_t end = text_.find('\n', start);
            rawLines_.push_back(text_.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }

    // The order matters: graph entries and placements look up machine names, arrangements measure
    // their sections, and build needs every table filled in.
    CompiledSong compile(const std::string& arrangementName) {
        parseToml();
        if (!root_.is_table()) fail(SourceLocation{file_, 1, 1}, "the source is not a TOML table");
        checkKeys(root_, {"title", "bpm", "tpb", "beats_per_bar", "master", "machine", "graph", "patterns", "section",
                          "arrangement"},
                  "top-level key");
        parseHeader();
        parseMachines();
        parseGraph();
        parsePatterns();
        parseSections();
        parseArrangements();
        return build(arrangementName);
    }

private:
    // ---- errors and locations ----

    [[noreturn]] void fail(const SourceLocation& where, std::string message) const {
        // A location with no file name, as the pre-parse scanners return, takes this source's file
        // name.
        SourceLocation at = where;
        if (at.file.empty()) at.file = file_;
        throw Failure{{at, std::move(message)}};
    }

    // toml11 positions are counted from 1, and SourceError::describe prints them only when the
    // line is above 0.
    SourceLocation locate(const Value& value) const {
        const toml::source_location location = value.location();
        return {file_, static_cast<int>(location.line()), static_cast<int>(location.column())};
    }

    // Warnings do not stop compilation; they are kept as formatted text and returned with the
    // song.
    void warn(const SourceLocation& where, const std::string& message) {
        warnings_.push_back(SourceError{where, message}.describe());
    }

    // Where the characters of a string value start: after the opening quotes and, for a
    // multi-line string, after the newline that follows them.
    SourceLocation contentStart(const Value& value) const {
        SourceLocation at = locate(value);
        if (at.line < 1 || static_cast<size_t>(at.line) > rawLines_.size()) return at;
        const std::string_view line = rawLines_[static_cast<size_t>(at.line - 1)];
        const size_t quote = static_cast<size_t>(std::max(0, at.column - 1));
        const std::string_view rest = quote < line.size() ? line.substr(quote) : std::string_view();
        // Triple quotes followed directly by the end of the line begin the text on the next line,
        // because TOML drops that first newline; otherwise the text starts three columns on.
        if (rest.substr(0, 3) == "'''" || rest.substr(0, 3) == "\"\"\"") {
            const std::string_view after = rest.substr(3);
            if (after.empty() || after == "\r") return {file_, at.line + 1, 1};
            at.column += 3;
            return at;
        }
        at.column += 1;
        return at;
    }

    // ---- typed access ----

    void checkKeys(const Value& table, std::initializer_list<std::string_view> known, const std::string& what) const {
        // Entries are checked in source order, so the first unknown key written is the one
        // reported, with the closest known key as a suggestion.
        std::vector<std::string> names(known.begin(), known.end());
        for (const auto& [key, value] : sortedEntries(table)) {
            if (std::find(names.begin(), names.end(), key) == names.end()) {
                fail(keyLocation(key, *value), withSuggestion("unknown " + what + " " + inQuotes(key), key, names));
            }
        }
    }

    // toml11 locates values, not keys: a key written "key = value" on the value's line is found
    // there; otherwise the value's place stands for it.
    SourceLocation keyLocation(const std::string& key, const Value& value) const {
        SourceLocation at = locate(value);
        if (at.line < 1 || static_cast<size_t>(at.line) > rawLines_.size()) return at;
        const std::string_view line = rawLines_[static_cast<size_t>(at.line - 1)];
        // For "  bpm = 120" this points at column 3, where "bpm" starts; a quoted or dotted key,
        // or one on a header line, does not match and keeps the value's place.
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos || line.substr(start, key.size()) != key) return at;
        const size_t equals = line.find_first_not_of(" \t", start + key.size());
        if (equals == std::string_view::npos || line[equals] != '=') return at;
        at.column = static_cast<int>(start) + 1;
        return at;
    }

    // A table's entries in the order they stand in the source.
    std::vector<std::pair<std::string, const Value*>> sortedEntries(const Value& table) const {
        std::vector<std::pair<std::string, const Value*>> entries;
        for (const auto& [key, value] : table.as_table()) entries.emplace_back(key, &value);
        // toml11's table does not keep source order, so entries are sorted by position and then by
        // key, which keeps error order and placement order the same from run to run.
        std::sort(entries.begin(), entries.end(), [this](const auto& a, const auto& b) {
            const SourceLocation la = locate(*a.second), lb = locate(*b.second);
            return std::tie(la.line, la.column, a.first) < std::tie(lb.line, lb.column, b.first);
        });
        return entries;
    }

    // A lookup that returns nullptr for an absent key, for the optional keys read throughout; the
    // value must already be known to be a table.
    const Value* find(const Value& table, const std::string& key) const {
        const auto& map = table.as_table();
        const auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    }

    // A wrong type and an out-of-range value give the same message, which names the accepted
    // range.
    int64_t integer(const Value& value, int64_t min, int64_t max, const std::string& what) const {
        if (!value.is_integer() || value.as_integer() < min || value.as_integer() > max) {
            fail(locate(value), what + " must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
        }
        return value.as_integer();
    }

    const std::string& string(const Value& value, const std::string& what) const {
        if (!value.is_string()) fail(locate(value), what + " must be a string");
        return value.as_string().str;
    }

    const Value& table(const Value& value, const std::string& what) const {
        if (!value.is_table()) fail(locate(value), what + " must be a table");
        return value;
    }

    const toml::array& array(const Value& value, const std::string& what) const {
        if (!value.is_array()) fail(locate(value), what + " must be an array");
        return value.as_array();
    }

    // ---- parsing ----

    void parseToml() {
        // Size, UTF-8 and nesting are checked first, because the parser needs far more memory than
        // the text, mishandles bad UTF-8 in strings and recurses on nesting.
        if (text_.size() > kMaxSourceBytes) fail({file_, 0, 0}, "the source is larger than 4 MiB");
        if (const auto bad = invalidUtf8(text_)) fail(*bad, "this byte is not valid UTF-8 (save the source as UTF-8)");
        if (const auto deep = excessiveNesting(text_)) fail(*deep, "arrays or tables nested more than 64 deep");
        std::istringstream stream{std::string(text_)};
        try {
            root_ = toml::parse(stream, file_);
        } catch (const toml::exception& error) {
            const toml::source_location location = error.location();
            fail(caretLocation(error.what(), {file_, static_cast<int>(location.line()), static_cast<int>(location.column())}),
                 tomlMessage(error.what()));
        } catch (const std::exception& error) {
            fail({file_, 0, 0}, std::string("the TOML parser stopped: ") + error.what());
        }
    }

    // The first line of a toml11 message without its "[error] toml::function:" prefix.
    static std::string tomlMessage(const std::string& what) {
        // "[error] toml::parse_key: expected a key" becomes "expected a key"; a message without
        // those prefixes is kept whole.
        std::string line = what.substr(0, what.find('\n'));
        if (line.rfind("[error] ", 0) == 0) line = line.substr(8);
        if (line.rfind("toml::", 0) == 0) {
            const size_t colon = line.find(": ");
            if (colon != std::string::npos) line = line.substr(colon + 2);
        }
        return line;
    }

    // toml11 marks the place of a syntax error with a caret under a numbered source line; the
    // last such mark is the most precise.
    SourceLocation caretLocation(const std::string& what, SourceLocation fallback) const {
        std::istringstream lines(what);
        std::string line, previous;
        std::optional<SourceLocation> found;
        while (std::getline(lines, line)) {
            const size_t bar = previous.find(" | ");
            const size_t caret = line.find('^');
            if (bar != std::string::npos && caret != std::string::npos && caret > bar) {
                if (const auto number = parseInteger(std::string_view(previous).substr(0, bar).substr(
                        previous.find_first_not_of(' ')))) {
                    // With " 12 | bpm = x" followed by a caret at index 12, the bar is at 3, so
                    // the column is 12 - 3 - 3 + 1 = 7, under the x.
                    found = SourceLocation{file_, static_cast<int>(*number), static_cast<int>(caret - bar - 3 + 1)};
                }
            }
            previous = line;
        }
        return found.value_or(fallback);
    }

    // Sets the tempo that every position and length depends on, so it runs before any pattern,
    // section or arrangement is read.
    void parseHeader() {
        if (const Value* title = find(root_, "title")) title_ = string(*title, "title");
        const Value* bpm = find(root_, "bpm");
        const Value* tpb = find(root_, "tpb");
        if (bpm == nullptr) fail({file_, 1, 1}, "the header needs bpm (beats per minute)");
        if (tpb == nullptr) fail({file_, 1, 1}, "the header needs tpb (ticks per beat)");
        song_.bpm = static_cast<int>(integer(*bpm, 1, 255, "bpm"));
        song_.tpb = static_cast<int>(integer(*tpb, 1, 255, "tpb"));
        // The product checked is ticks per minute: 10 bpm with tpb 2 gives 20 and is refused,
        // while 15 × 2 = 30 is accepted.
        if (song_.bpm * song_.tpb < 30) {
            fail(locate(*bpm), "bpm × tpb is " + std::to_string(song_.bpm * song_.tpb) +
                                   "; it must be at least 30 (a tick may last at most 88,200 frames)");
        }
        if (const Value* beats = find(root_, "beats_per_bar")) beatsPerBar_ = static_cast<int>(integer(*beats, 1, 64, "beats_per_bar"));
        // With 4 beats per bar and tpb 6, a bar is 24 ticks; this replaces the default of 16
        // before any bar count is converted.
        ticksPerBar_ = static_cast<int64_t>(beatsPerBar_) * song_.tpb;
        parseMaster();
    }

    // Without a [master] table the master track is one row: no volume change, and the header's tpb
    // and bpm.
    void parseMaster() {
        song_.masterVolume = {kNoValue};
        song_.masterTpb = {static_cast<uint8_t>(song_.tpb)};
        song_.masterBpm = {static_cast<uint8_t>(song_.bpm)};
        const Value* master = find(root_, "master");
        if (master == nullptr) return;
        table(*master, "master");
        checkKeys(*master, {"volume", "tpb", "bpm", "lines"}, "key in [master]");
        // lines gives one row per line with cells "volume tpb bpm"; an empty lines text leaves all
        // three columns empty.
        if (const Value* lines = find(*master, "lines")) {
            for (const char* key : {"volume", "tpb", "bpm"}) {
                if (const Value* v = find(*master, key)) fail(locate(*v), "give either lines or volume/tpb/bpm in [master], not both");
            }
            song_.masterVolume.clear();
            song_.masterTpb.clear();
            song_.masterBpm.clear();
            const ColumnInfo column;  // bytes, "." = 255
            for (const auto& cells : patternLines(*lines, "master lines")) {
                if (cells.size() != 3) {
                    fail(cells.front().where, "a master line has three cells (volume tpb bpm), this one has " +
                                                  std::to_string(cells.size()));
                }
                std::vector<uint8_t>* columns[3] = {&song_.masterVolume, &song_.masterTpb, &song_.masterBpm};
                // An empty cell becomes kNoValue, which the check below treats as keeping the
                // tempo set earlier.
                for (int c = 0; c < 3; ++c) columns[c]->push_back(cellByte(cells[c], column).value_or(kNoValue));
            }
            if (song_.masterVolume.size() > 65535) fail(locate(*lines), "the master track has more than 65,535 lines");
        } else {
            if (const Value* v = find(*master, "volume")) song_.masterVolume[0] = static_cast<uint8_t>(integer(*v, 0, 255, "volume"));
            if (const Value* v = find(*master, "tpb")) song_.masterTpb[0] = static_cast<uint8_t>(integer(*v, 0, 255, "tpb"));
            if (const Value* v = find(*master, "bpm")) song_.masterBpm[0] = static_cast<uint8_t>(integer(*v, 0, 255, "bpm"));
        }
        // Tempo changes carry forward from row to row: after 120 × 4, a row that sets only bpm 7
        // gives 7 × 4 = 28 and is refused.
        int bpm = song_.bpm, tpb = song_.tpb;
        for (size_t k = 0; k < song_.masterVolume.size(); ++k) {
            if (song_.masterTpb[k] != kNoValue) tpb = song_.masterTpb[k];
            if (song_.masterBpm[k] != kNoValue) bpm = song_.masterBpm[k];
            if (bpm * tpb < 30) {
                fail(locate(*master), "master row " + std::to_string(k) + " sets " + std::to_string(bpm) + " bpm × " +
                                          std::to_string(tpb) + " ticks per beat; the product must be at least 30");
            }
        }
    }

    // parseCell reads the cell for the column's kind; an unreadable cell stops compilation at that
    // cell, and an empty cell such as "." gives no byte.
    std::optional<uint8_t> cellByte(const Token& cell, const ColumnInfo& column) const {
        std::string error;
        const auto value = parseCell(cell.text, column, error);
        if (!value) fail(cell.where, error);
        if (value->empty) return std::nullopt;
        return value->byte;
    }

    // The lines of a pattern text: one vector of cells per line that holds any.
    std::vector<std::vector<Token>> patternLines(const Value& value, const std::string& what) const {
        const std::string& text = string(value, what);
        const SourceLocation start = contentStart(value);
        std::vector<std::vector<Token>> lines;
        int lineNumber = start.line;
        int firstColumn = start.column;
        size_t begin = 0;
        // Lines are split on '\n' and a trailing '\r' is dropped; blank lines give no row but
        // still advance lineNumber, so later cells keep their true lines.
        while (begin <= text.size()) {
            size_t end = text.find('\n', begin);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + begin, end - begin);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            std::vector<Token> cells;
            for (Token& word : splitWords(line, {file_, lineNumber, firstColumn})) {
                // A word starting with '#' ends the line as a comment and "|" is only a separator:
                // "C-4 | 40 # lead" gives the cells C-4 and 40, while "40#x" stays one cell.
                if (word.text[0] == '#') break;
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

    // Slot 0 is always the Master, so names_ and machines_ share indices and a machine's slot is
    // its position in both.
    void parseMachines() {
        names_.push_back("Master");
        MachineSource master;
        master.name = "Master";
        machines_.push_back(master);
        const Value* list = find(root_, "machine");
        if (list == nullptr) return;
        if (!list->is_array()) fail(locate(*list), "machines are written as [[machine]] tables");
        for (const Value& entry : list->as_array()) {
            if (!entry.is_table()) fail(locate(entry), "machines are written as [[machine]] tables");
            machines_.push_back(parseMachine(entry));
            // The Master is counted here too, so at most 254 [[machine]] entries fit.
            if (machines_.size() > 255) fail(locate(entry), "more than 254 machines (the image holds 255 slots with the Master)");
        }
    }

    // Reads one [[machine]] table; the name is registered in names_ before the rest is checked, so
    // slots follow the source order.
    MachineSource parseMachine(const Value& entry) {
        checkKeys(entry, {"name", "kind", "tracks", "params", "window", "release", "rows", "samples", "transpose"},
                  "machine key");
        MachineSource machine;
        machine.where = locate(entry);
        const Value* name = find(entry, "name");
        if (name == nullptr) fail(machine.where, "a machine needs a name");
        machine.name = string(*name, "name");
        if (!isIdentifier(machine.name)) fail(locate(*name), inQuotes(machine.name) + " is not a name (letters, digits and _, not starting with a digit)");
        if (machine.name == "Master") fail(locate(*name), "\"Master\" is slot 0 and is not listed as a machine");
        if (const auto it = std::find(names_.begin(), names_.end(), machine.name); it != names_.end()) {
            fail(locate(*name), "machine " + inQuotes(machine.name) + " is defined twice");
        }
        names_.push_back(machine.name);
        // From here on, errors about the machine point at its name rather than at the table
        // header.
        machine.where = locate(*name);

        const Value* kind = find(entry, "kind");
        if (kind == nullptr) fail(machine.where, "machine " + inQuotes(machine.name) + " needs a kind");
        // An integer kind is taken as it stands, from 1 to 255, even when no layout is known for
        // it; a named kind must be one of kMachineLayouts.
        if (kind->is_integer()) {
            machine.type = static_cast<int>(integer(*kind, 1, 255, "kind"));
        } else {
            const std::string& kindName = string(*kind, "kind");
            machine.type = machineTypeByName(kindName);
            if (machine.type <= 0) {
                std::vector<std::string> kinds;
                for (const MachineLayout& layout : kMachineLayouts) kinds.emplace_back(layout.name);
                fail(locate(*kind), withSuggestion("unknown machine kind " + inQuotes(kindName), kindName, kinds));
            }
        }
        const bool hasBlock = hasMachineBlock(machine.type);
        const MachineLayout* layout = machineLayout(machine.type);
        if (const Value* tracks = find(entry, "tracks")) {
            const bool takesTracks = layout != nullptr && layout->takesTracks;
            // Only layouts that take tracks allow up to kMaxTracks; other kinds, and unknown
            // integer kinds, accept 0 to 255 here.
            machine.tracks = static_cast<int>(integer(*tracks, 0, takesTracks ? kMaxTracks : 255, "tracks"));
        }
        // Kinds without a block have no rows, so their row keys are refused rather than ignored;
        // transpose is not among them and is allowed for any kind.
        auto needBlock = [&](const char* key) {
            if (const Value* v = find(entry, key); v != nullptr && !hasBlock) {
                fail(locate(*v), "a slot of kind " + kindName(machine.type) + " has no parameters or rows; " + key + " does not apply");
            }
        };
        for (const char* key : {"params", "window", "release", "rows", "samples"}) needBlock(key);

        if (const Value* params = find(entry, "params")) {
            table(*params, "params");
            for (const auto& [key, value] : sortedEntries(*params)) {
                const auto byte = resolveColumn(machine.type, machine.tracks, key);
                if (!byte) {
                    fail(keyLocation(key, *value), withSuggestion("unknown parameter " + inQuotes(key) + " for " + kindName(machine.type),
                                                        key, columnNames(machine.type, machine.tracks)));
                }
                // 255 is "no change" except in the sampler's bytes, which are copied as they stand.
                const int largest = columnInfo(machine.type, *byte).role == ColumnRole::Parameter ? 254 : 255;
                // Each value is stored against its byte offset in the machine's row; build writes
                // these into the first row.
                machine.params.emplace_back(*byte, static_cast<uint8_t>(integer(*value, 0, largest, key)));
            }
        }
        if (const Value* rows = find(entry, "rows")) {
            // rows = "song" gives one row per arrangement tick; an integer from 0 to kMaxRow fixes
            // the count; any other value is refused.
            if (rows->is_string() && rows->as_string().str == "song") {
                machine.rowsMode = MachineSource::Rows::Song;
            } else if (rows->is_integer()) {
                machine.rowsMode = MachineSource::Rows::Fixed;
                machine.fixedRows = static_cast<int>(integer(*rows, 0, kMaxRow, "rows"));
            } else {
                fail(locate(*rows), "rows must be \"song\" or a number of rows 0..65535");
            }
        }
        if (const Value* window = find(entry, "window")) {
            if (window->is_string() && window->as_string().str == "auto") {
                machine.windowMode = MachineSource::Window::Auto;
            } else if (window->is_string() && window->as_string().str == "all") {
                machine.windowMode = MachineSource::Window::All;
            } else if (window->is_array() && window->as_array().size() == 2) {
                // [FIRST, LAST] are taken as written, each from 0 to kMaxRow.
                machine.windowMode = MachineSource::Window::Fixed;
                machine.windowFirst = static_cast<int>(integer(window->as_array()[0], 0, kMaxRow, "the window's first tick"));
                machine.windowLast = static_cast<int>(integer(window->as_array()[1], 0, kMaxRow, "the window's last tick"));
            } else {
                fail(locate(*window), "window must be \"auto\", \"all\" or [FIRST, LAST] in ticks");
            }
        }
        if (const Value* release = find(entry, "release")) {
            machine.releaseTicks = static_cast<int>(integer(*release, 0, kMaxRow, "release"));
        }
        if (const Value* transpose = find(entry, "transpose")) {
            if (!transpose->is_boolean()) fail(locate(*transpose), "transpose must be true or false");
            machine.transpose = transpose->as_boolean();
        }
        if (const Value* samples = find(entry, "samples")) {
            if (machine.type != static_cast<int>(MachineType::Sampler)) {
                fail(locate(*samples), "only a qrb_sampler carries samples");
            }
            machine.samples = parseSamples(*samples);
        }
        return machine;
    }

    static std::string kindName(int type) {
        const MachineLayout* layout = machineLayout(type);
        return layout != nullptr ? std::string(layout->name) : "type " + std::to_string(type);
    }

    std::string resolvePath(const std::string& path) const {
        if (path.empty() || path[0] == '/' || baseDirectory_.empty()) return path;
        return baseDirectory_ + "/" + path;
    }

    // At most kMaxSamples entries; a plain string is a WAV file for the slot equal to its place in
    // the list, and a table may choose its slot.
    std::vector<SampleRecord> parseSamples(const Value& value) {
        const toml::array& entries = array(value, "samples");
        if (entries.size() > kMaxSamples) fail(locate(value), "at most 10 samples (slots 0 to 9)");
        std::vector<SampleRecord> records;
        std::set<int> used;
        for (size_t index = 0; index < entries.size(); ++index) {
            const Value& entry = entries[index];
            // ["a.wav", {slot = 0, wav = "b.wav"}] fills slot 0 twice: the first entry takes slot
            // 0 by its index, and the second is refused below.
            int slot = static_cast<int>(index);
            std::string wavPath;
            const Value* pathValue = &entry;
            SampleRecord record;
            if (entry.is_string()) {
                wavPath = entry.as_string().str;
            } else if (entry.is_table()) {
                checkKeys(entry, {"slot", "wav", "gsm", "decodedSize", "format"}, "sample key");
                if (const Value* s = find(entry, "slot")) slot = static_cast<int>(integer(*s, 0, kMaxSamples - 1, "slot"));
                const Value* wav = find(entry, "wav");
                const Value* gsm = find(entry, "gsm");
                if ((wav == nullptr) == (gsm == nullptr)) fail(locate(entry), "a sample gives either wav or gsm");
                if (wav != nullptr) {
                    wavPath = string(*wav, "wav");
                    pathValue = wav;
                } else {
                    record = readRawSample(entry, *gsm);
                }
            } else {
                fail(locate(entry), "a sample is a WAV file name or a table { slot, wav } or { slot, gsm, decodedSize, format }");
            }
            // The duplicate check runs before any file is read, so a repeated slot is reported
            // without loading the WAV.
            if (!used.insert(slot).second) fail(locate(entry), "sample slot " + std::to_string(slot) + " is filled twice");
            // A string entry, or a table with a non-empty wav, is read as WAV and encoded by
            // encodeGsmSample; a table with gsm already holds its record from readRawSample.
            if (!wavPath.empty() || entry.is_string()) {
                auto pcm = readSampleWav(resolvePath(wavPath));
                if (auto* problem = std::get_if<std::string>(&pcm)) fail(locate(*pathValue), "sample " + wavPath + ": " + *problem);
                record = encodeGsmSample(std::get<std::vector<int16_t>>(pcm), static_cast<uint8_t>(slot));
            }
            record.slot = static_cast<uint8_t>(slot);
            // Sample bytes count toward the same 256 MiB limit that build later adds machine rows
            // to.
            imageBytes_ += record.data.size();
            if (imageBytes_ > kMaxImageBytes) fail(locate(entry), "the samples add up to more than 256 MiB");
            records.push_back(std::move(record));
        }
        return records;
    }

    // Loads a ready-made gsm file as it stands; decodedSize and the eight format numbers come from
    // the table, since they are not read from the file.
    SampleRecord readRawSample(const Value& entry, const Value& gsm) {
        SampleRecord record;
        const std::string& path = string(gsm, "gsm");
        std::ifstream in(resolvePath(path), std::ios::binary);
        if (!in) fail(locate(gsm), "sample " + path + ": cannot open: " + std::strerror(errno));
        in.seekg(0, std::ios::end);
        const auto size = static_cast<size_t>(in.tellg());
        // The size comes from seeking to the end and is checked before the buffer is resized.
        if (size > kMaxSampleFileBytes) fail(locate(gsm), "sample " + path + ": larger than 64 MiB");
        in.seekg(0);
        record.data.resize(size);
        in.read(reinterpret_cast<char*>(record.data.data()), static_cast<std::streamsize>(size));
        if (!in) fail(locate(gsm), "sample " + path + ": cannot read the file");
        const Value* decoded = find(entry, "decodedSize");
        const Value* format = find(entry, "format");
        if (decoded == nullptr || format == nullptr) fail(locate(entry), "a gsm sample needs decodedSize and format");
        record.decodedSize = static_cast<uint32_t>(integer(*decoded, 0, UINT32_MAX, "decodedSize"));
        const toml::array& fields = array(*format, "format");
        if (fields.size() != 8) fail(locate(*format), "format has 8 numbers: tag, channels, rate, bytes per second, block align, bits, extra size, samples per block");
        CodecFormat& f = record.codecFormat;
        f.formatTag = static_cast<uint16_t>(integer(fields[0], 0, 65535, "the format tag"));
        f.channels = static_cast<uint16_t>(integer(fields[1], 0, 65535, "channels"));
        f.samplesPerSecond = static_cast<uint32_t>(integer(fields[2], 0, UINT32_MAX, "the rate"));
        f.averageBytesPerSecond = static_cast<uint32_t>(integer(fields[3], 0, UINT32_MAX, "bytes per second"));
        f.blockAlign = static_cast<uint16_t>(integer(fields[4], 0, 65535, "block align"));
        f.bitsPerSample = static_cast<uint16_t>(integer(fields[5], 0, 65535, "bits per sample"));
        f.extraSize = static_cast<uint16_t>(integer(fields[6], 0, 65535, "the extra size"));
        f.samplesPerBlock = static_cast<uint16_t>(integer(fields[7], 0, 65535, "samples per block"));
        // The reader refuses more decoded bytes than the blocks can hold.
        const uint64_t blocks = (static_cast<uint64_t>(record.data.size()) + 64) / 65;
        if (record.decodedSize > blocks * 640) {
            fail(locate(*decoded), "decodedSize " + std::to_string(record.decodedSize) + " is more than " +
                                       std::to_string(record.data.size()) + " compressed bytes can hold");
        }
        return record;
    }

    // The slot of a named machine, Master included as slot 0; the context prefix says which entry
    // used the name.
    int machineIndex(const Token& name, const std::string& context) const {
        const auto it = std::find(names_.begin(), names_.end(), name.text);
        if (it == names_.end()) {
            fail(name.where, withSuggestion(context + "no machine named " + inQuotes(name.text), name.text, names_));
        }
        return static_cast<int>(it - names_.begin());
    }

    // Connections are read in order and their source positions kept in connectionWhere_, because
    // the Master and self-feed checks and loop detection happen later, in deriveWorkOrder.
    void parseGraph() {
        const Value* graph = find(root_, "graph");
        if (graph == nullptr) return;
        table(*graph, "graph");
        checkKeys(*graph, {"connections", "work_order"}, "key in [graph]");
        if (const Value* list = find(*graph, "connections")) {
            for (const Value& entry : array(*list, "connections")) {
                const std::string& text = string(entry, "a connection");
                const SourceLocation at = contentStart(entry);
                const size_t arrow = text.find("->");
                if (arrow == std::string::npos) fail(at, "a connection is written \"SOURCE -> TARGET AMOUNT\"");
                // "bass -> Master 200" splits at the first "->" into ["bass"] and ["Master",
                // "200"]; a missing amount means 255.
                const std::vector<Token> left = splitWords(std::string_view(text).substr(0, arrow), at);
                SourceLocation rightAt = at;
                // Words on the right keep their true columns by starting two columns after the
                // arrow.
                rightAt.column += static_cast<int>(arrow + 2);
                const std::vector<Token> right = splitWords(std::string_view(text).substr(arrow + 2), rightAt);
                if (left.size() != 1 || right.empty() || right.size() > 2) {
                    fail(at, "a connection is written \"SOURCE -> TARGET AMOUNT\" (AMOUNT 0..255, default 255)");
                }
                Connection connection;
                connection.source = static_cast<uint8_t>(machineIndex(left[0], "connection " + inQuotes(text) + ": "));
                connection.target = static_cast<uint8_t>(machineIndex(right[0], "connection " + inQuotes(text) + ": "));
                connection.amount = 255;
                if (right.size() == 2) {
                    const auto amount = parseInteger(right[1].text);
                    if (!amount || *amount < 0 || *amount > 255) fail(right[1].where, "the amount must be 0..255");
                    connection.amount = static_cast<uint8_t>(*amount);
                }
                if (song_.connections.size() == 255) fail(at, "more than 255 connections");
                song_.connections.push_back(connection);
                // connectionWhere_[k] belongs to song_.connections[k]; the two vectors grow
                // together.
                connectionWhere_.push_back(at);
            }
        }
        if (const Value* order = find(*graph, "work_order")) {
            workOrderWhere_ = locate(*order);
            std::vector<uint8_t> slots;
            for (const Value& entry : array(*order, "work_order")) {
                const Token name{string(entry, "a work order entry"), contentStart(entry)};
                const int slot = machineIndex(name, "work_order: ");
                if (std::find(slots.begin(), slots.end(), slot) != slots.end()) {
                    fail(name.where, "work_order names " + inQuotes(name.text) + " twice");
                }
                slots.push_back(static_cast<uint8_t>(slot));
            }
            // Only names and duplicates are checked here; that every slot appears once, that the
            // Master is last and that sources come before their targets is checked in
            // deriveWorkOrder.
            explicitOrder_ = std::move(slots);
        }
    }

    // Patterns are stored by name; each line must have one cell per column, and cells are read
    // only when a placement knows the machine kind.
    void parsePatterns() {
        const Value* patterns = find(root_, "patterns");
        if (patterns == nullptr) return;
        table(*patterns, "patterns");
        for (const auto& [name, value] : sortedEntries(*patterns)) {
            if (!isIdentifier(name)) fail(locate(*value), inQuotes(name) + " is not a pattern name");
            table(*value, "pattern " + inQuotes(name));
            checkKeys(*value, {"columns", "lines", "length"}, "pattern key");
            PatternSource pattern;
            pattern.name = name;
            pattern.where = locate(*value);
            const Value* columns = find(*value, "columns");
            const Value* lines = find(*value, "lines");
            if (columns == nullptr) fail(pattern.where, "pattern " + inQuotes(name) + " needs columns");
            // Columns are written either as one string of words or as an array of strings; both
            // keep the position of each name for later errors.
            if (columns->is_string()) {
                pattern.columns = splitWords(columns->as_string().str, contentStart(*columns));
            } else {
                for (const Value& column : array(*columns, "columns")) {
                    pattern.columns.push_back({string(column, "a column name"), contentStart(column)});
                }
            }
            if (pattern.columns.empty()) fail(locate(*columns), "pattern " + inQuotes(name) + " has no columns");
            if (lines != nullptr) pattern.lines = patternLines(*lines, "lines");
            for (const auto& line : pattern.lines) {
                if (line.size() != pattern.columns.size()) {
                    fail(line.front().where, "pattern " + inQuotes(name) + ": this line has " + std::to_string(line.size()) +
                                                 " cells, but the pattern has " + std::to_string(pattern.columns.size()) +
                                                 " columns");
                }
            }
            // The length defaults to the number of lines; an explicit length may be longer,
            // leaving rows without cells, but never shorter.
            pattern.length = static_cast<int>(pattern.lines.size());
            if (const Value* length = find(*value, "length")) {
                pattern.length = static_cast<int>(integer(*length, 1, kMaxRow, "length"));
                if (static_cast<size_t>(pattern.length) < pattern.lines.size()) {
                    fail(locate(*length), "pattern " + inQuotes(name) + " has " + std::to_string(pattern.lines.size()) +
                                              " lines, more than its length " + std::to_string(pattern.length));
                }
            }
            // Reached with neither lines nor length; a given length is at least 1 already.
            if (pattern.length == 0) fail(pattern.where, "pattern " + inQuotes(name) + " has no lines and no length");
            if (pattern.length > kMaxRow) fail(pattern.where, "pattern " + inQuotes(name) + " has more than 65,535 lines");
            patterns_.emplace(name, std::move(pattern));
        }
    }

    // POSITION: BAR[.BEAT[.TICK]] counted from 1, or @TICK counted from 0.
    int64_t parsePosition(const Token& token) const {
        const std::string& text = token.text;
        if (!text.empty() && text[0] == '@') {
            const auto tick = parseInteger(std::string_view(text).substr(1));
            if (!tick || *tick < 0 || *tick > kMaxTicks) fail(token.where, inQuotes(text) + " is not a tick (@0, @512, ...)");
            return *tick;
        }
        // Missing beat or tick parts stay 1, so "3" is bar 3, beat 1, tick 1.
        int64_t parts[3] = {1, 1, 1};
        size_t begin = 0;
        int count = 0;
        while (count < 3) {
            const size_t dot = text.find('.', begin);
            const auto part = parseInteger(std::string_view(text).substr(begin, dot == std::string::npos ? std::string::npos : dot - begin));
            if (!part) break;
            parts[count++] = *part;
            if (dot == std::string::npos) {
                begin = std::string::npos;
                break;
            }
            begin = dot + 1;
        }
        if (count == 0 || begin != std::string::npos) {
            fail(token.where, inQuotes(text) + " is not a position: write BAR, BAR.BEAT or BAR.BEAT.TICK (from 1), or @TICK");
        }
        if (parts[0] < 1 || parts[0] > 1000000) fail(token.where, "bar " + std::to_string(parts[0]) + " is out of range (bars count from 1)");
        if (parts[1] < 1 || parts[1] > beatsPerBar_) {
            fail(token.where, "beat " + std::to_string(parts[1]) + " is out of range: a bar has beats 1 to " + std::to_string(beatsPerBar_));
        }
        if (parts[2] < 1 || parts[2] > song_.tpb) {
            fail(token.where, "tick " + std::to_string(parts[2]) + " is out of range: a beat has ticks 1 to " + std::to_string(song_.tpb));
        }
        // With 4 beats per bar and tpb 4, a bar is 16 ticks: "3.2.4" gives 2 × 16 + 1 × 4 + 3 =
        // 39, the same tick as "@39".
        return (parts[0] - 1) * ticksPerBar_ + (parts[1] - 1) * song_.tpb + (parts[2] - 1);
    }

    // The sign is required: "+12" gives 12 and "-5" gives -5, while "12" and a value above 191
    // give nothing.
    static std::optional<int> parseTranspose(const std::string& text) {
        if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
        const auto value = parseInteger(std::string_view(text).substr(1));
        if (!value || *value > 191) return std::nullopt;
        return static_cast<int>(text[0] == '-' ? -*value : *value);
    }

    // Words after the position and pattern may come in either order, and a later one of the same
    // kind replaces an earlier one.
    Placement parsePlacement(const Value& entry) const {
        const std::string& text = string(entry, "a placement");
        const SourceLocation at = contentStart(entry);
        const std::vector<Token> words = splitWords(text, at);
        const char* grammar = "a placement is written \"POSITION PATTERN [xCOUNT] [+SEMITONES|-SEMITONES]\"";
        if (words.size() < 2 || words.size() > 4) fail(at, grammar);
        Placement placement;
        placement.where = at;
        placement.start = parsePosition(words[0]);
        placement.pattern = words[1];
        for (size_t k = 2; k < words.size(); ++k) {
            const std::string& word = words[k].text;
            // "x4" repeats the pattern four times, from x1 to x65535; a lone "x" is not a count
            // and falls through to the transposition test.
            if (word.size() > 1 && word[0] == 'x') {
                const auto count = parseInteger(std::string_view(word).substr(1));
                if (!count || *count < 1 || *count > kMaxRow) fail(words[k].where, "the count must be x1 to x65535");
                placement.count = *count;
            } else if (const auto transpose = parseTranspose(word)) {
                placement.transpose = *transpose;
            } else {
                fail(words[k].where, inQuotes(word) + " is neither a count (x4) nor a transposition (+12, -5); " + grammar);
            }
        }
        return placement;
    }

    // The length of a section or arrangement, from `bars` or `ticks`.
    int64_t parseLength(const Value& value, const std::string& what, bool required) const {
        // bars are capped so that bars × ticksPerBar_ stays within kMaxTicks: with 16 ticks per
        // bar, bars = 8 gives 128 ticks.
        const Value* bars = find(value, "bars");
        const Value* ticks = find(value, "ticks");
        if (bars != nullptr && ticks != nullptr) fail(locate(*ticks), what + " gives both bars and ticks");
        if (bars != nullptr) return integer(*bars, 0, kMaxTicks / ticksPerBar_, "bars") * ticksPerBar_;
        if (ticks != nullptr) return integer(*ticks, 0, kMaxTicks, "ticks");
        if (required) fail(locate(value), what + " needs its length: bars = N or ticks = N");
        return -1;
    }

    // Every key outside ownKeys must name a machine other than the Master and hold an array of
    // placement strings; keys and machine names are offered together as suggestions.
    PlacementMap parsePlacements(const Value& value, std::initializer_list<std::string_view> ownKeys, const std::string& context) const {
        PlacementMap placements;
        for (const auto& [key, entry] : sortedEntries(value)) {
            if (std::find(ownKeys.begin(), ownKeys.end(), key) != ownKeys.end()) continue;
            std::vector<std::string> candidates(ownKeys.begin(), ownKeys.end());
            candidates.insert(candidates.end(), names_.begin(), names_.end());
            const auto it = std::find(names_.begin(), names_.end(), key);
            // it == names_.begin() is the Master, which takes no placements.
            if (it == names_.end() || it == names_.begin()) {
                fail(keyLocation(key, *entry), withSuggestion(context + ": " + inQuotes(key) + " is neither a key of it nor a machine", key, candidates));
            }
            const int slot = static_cast<int>(it - names_.begin());
            for (const Value& item : array(*entry, "the placements of " + inQuotes(key))) {
                // The map is keyed by slot, so placements are applied in slot order and, within a
                // machine, in the order they are written.
                placements[slot].push_back(parsePlacement(item));
            }
        }
        return placements;
    }

    // Sections have no key check of their own: parsePlacements refuses any key that is neither
    // bars, ticks nor a machine.
    void parseSections() {
        const Value* sections = find(root_, "section");
        if (sections == nullptr) return;
        table(*sections, "section");
        for (const auto& [name, value] : sortedEntries(*sections)) {
            if (!isIdentifier(name)) fail(locate(*value), inQuotes(name) + " is not a section name");
            table(*value, "section " + inQuotes(name));
            SectionSource section;
            section.name = name;
            section.where = locate(*value);
            section.ticks = parseLength(*value, "section " + inQuotes(name), true);
            section.placements = parsePlacements(*value, {"bars", "ticks"}, "section " + inQuotes(name));
            sections_.emplace(name, std::move(section));
        }
    }

    // Runs after parseSections, because each sections entry is measured through sectionTicks as it
    // is read.
    void parseArrangements() {
        const Value* arrangements = find(root_, "arrangement");
        if (arrangements == nullptr) fail({file_, 1, 1}, "the source has no [arrangement.NAME]");
        table(*arrangements, "arrangement");
        for (const auto& [name, value] : sortedEntries(*arrangements)) {
            if (!isIdentifier(name)) fail(locate(*value), inQuotes(name) + " is not an arrangement name");
            table(*value, "arrangement " + inQuotes(name));
            ArrangementSource arrangement;
            arrangement.name = name;
            arrangement.where = locate(*value);
            arrangement.ticks = parseLength(*value, "arrangement " + inQuotes(name), true);
            if (const Value* list = find(*value, "sections")) {
                int64_t offset = 0;
                for (const Value& item : array(*list, "sections")) {
                    arrangement.sections.push_back(parseSectionUse(item));
                    const SectionUse& use = arrangement.sections.back();
                    // An arrangement of 32 bars with a 16-bar "verse" and "chorus:4" from an 8-bar
                    // chorus lasts 16 + 4 = 20 bars of sections and is accepted.
                    offset += std::min(sectionTicks(use.section), use.cutTicks.value_or(INT64_MAX));
                }
                if (offset > arrangement.ticks) {
                    fail(locate(*list), "the sections last " + describeTicks(offset) + ", longer than the arrangement (" +
                                            describeTicks(arrangement.ticks) + ")");
                }
            }
            arrangement.placements = parsePlacements(*value, {"bars", "ticks", "sections"}, "arrangement " + inQuotes(name));
            // arrangementNames_ keeps source order for messages and the result, while
            // arrangements_ is sorted by name.
            arrangementNames_.push_back(name);
            arrangements_.emplace(name, std::move(arrangement));
        }
        if (arrangements_.empty()) fail(locate(*arrangements), "the source has no [arrangement.NAME]");
    }

    // With 16 ticks per bar, 48 reads as "3 bars" and 50 as "50 ticks".
    std::string describeTicks(int64_t ticks) const {
        if (ticks % ticksPerBar_ == 0) return std::to_string(ticks / ticksPerBar_) + " bars";
        return std::to_string(ticks) + " ticks";
    }

    // The section's length in ticks; an unknown name stops compilation at the name, with the
    // closest section name as a suggestion.
    int64_t sectionTicks(const Token& name) const {
        const auto it = sections_.find(name.text);
        if (it == sections_.end()) {
            std::vector<std::string> known;
            for (const auto& entry : sections_) known.push_back(entry.first);
            fail(name.where, withSuggestion("no section named " + inQuotes(name.text), name.text, known));
        }
        return it->second.ticks;
    }

    // NAME[:BARS] [+N|-N]
    SectionUse parseSectionUse(const Value& entry) const {
        // "chorus:4 +2" names the section "chorus", cuts it to 4 bars and moves its notes up two
        // semitones.
        const std::string& text = string(entry, "a section entry");
        const std::vector<Token> words = splitWords(text, contentStart(entry));
        if (words.empty() || words.size() > 2) fail(contentStart(entry), "a section entry is written \"NAME[:BARS] [+N|-N]\"");
        SectionUse use;
        use.section = words[0];
        const size_t colon = words[0].text.find(':');
        if (colon != std::string::npos) {
            const auto bars = parseInteger(std::string_view(words[0].text).substr(colon + 1));
            if (!bars || *bars < 0 || *bars > kMaxTicks / ticksPerBar_) fail(words[0].where, "the bars after ':' must be a number of bars");
            // The token keeps the word's position but drops ":BARS", so later lookups use the
            // plain section name; ":0" is allowed and makes the use last no ticks.
            use.cutTicks = *bars * ticksPerBar_;
            use.section.text = words[0].text.substr(0, colon);
        }
        if (words.size() == 2) {
            const auto transpose = parseTranspose(words[1].text);
            if (!transpose) fail(words[1].where, inQuotes(words[1].text) + " is not a transposition (+2, -12)");
            use.transpose = *transpose;
        }
        return use;
    }

    // ---- building an image ----

    CompiledSong build(const std::string& requested) {
        // With no arrangement requested, the source must hold exactly one; otherwise the message
        // lists every name so the user can pass one.
        std::string name = requested;
        if (name.empty()) {
            if (arrangements_.size() != 1) {
                std::string list;
                for (const auto& n : arrangementNames_) list += (list.empty() ? "" : ", ") + n;
                fail({file_, 0, 0}, "the source has " + std::to_string(arrangements_.size()) +
                                        " arrangements; choose one with --arrangement (" + list + ")");
            }
            name = arrangements_.begin()->first;
        }
        const auto found = arrangements_.find(name);
        if (found == arrangements_.end()) {
            fail({file_, 0, 0}, withSuggestion("no arrangement named " + inQuotes(name), name, arrangementNames_));
        }
        const ArrangementSource& arrangement = found->second;

        // Fits in int32_t, since parseLength caps lengths at kMaxTicks.
        song_.tickCount = static_cast<int32_t>(arrangement.ticks);
        const int n = static_cast<int>(machines_.size());
        // machineTypes[0] is the Master and blocks[0] stays empty; each other slot gets its kind,
        // and a block only if the kind has rows.
        song_.machineTypes.assign(1, 0);
        song_.blocks.assign(n, std::nullopt);
        for (int slot = 1; slot < n; ++slot) {
            const MachineSource& machine = machines_[slot];
            song_.machineTypes.push_back(static_cast<uint8_t>(machine.type));
            if (!hasMachineBlock(machine.type)) continue;
            MachineBlock block;
            block.tracks = machine.tracks;
            block.samples = machine.samples;
            // Note-playing and Glitch kinds need a row per tick even without rows = "song"; a
            // Fixed row count still takes precedence.
            const bool perTick = playsNotes(machine.type) || machine.type == static_cast<int>(MachineType::Glitch);
            // One row holds just the params for kinds that are neither per tick nor given a row
            // count.
            int64_t rows = 1;
            if (machine.rowsMode == MachineSource::Rows::Fixed) {
                rows = machine.fixedRows;
            } else if (machine.rowsMode == MachineSource::Rows::Song || perTick) {
                rows = arrangement.ticks;
                if (rows > kMaxRow) {
                    fail(machine.where, "machine " + inQuotes(machine.name) + " has one row per tick, but arrangement " +
                                            inQuotes(name) + " has " + std::to_string(rows) + " ticks (at most 65,535)");
                }
            }
            block.rowCount = static_cast<int>(rows);
            const int bytes = rowBytes(machine.type, machine.tracks);
            imageBytes_ += static_cast<size_t>(rows) * bytes;
            if (imageBytes_ > kMaxImageBytes) {
                fail(machine.where, "the rows of the machines up to " + inQuotes(machine.name) + " and the samples need more than 256 MiB");
            }
            block.rows.resize(static_cast<size_t>(rows) * bytes);
            for (int t = 0; t < block.rowCount; ++t) {
                // Every byte starts as its column's empty value, so rows that no placement touches
                // mean no change.
                for (int j = 0; j < bytes; ++j) block.rows[static_cast<size_t>(t) * bytes + j] = columnInfo(machine.type, j).emptyByte;
            }
            if (!machine.params.empty()) {
                if (rows == 0) fail(machine.where, "machine " + inQuotes(machine.name) + " has no rows to hold its params");
                // params index the row buffer directly with their byte offset, so they land in the
                // first row.
                for (const auto& [byte, value] : machine.params) block.rows[static_cast<size_t>(byte)] = value;
            }
            song_.blocks[slot] = std::move(block);
        }

        // Sections are laid end to end; each one's placements are limited to its span, so a
        // placement running past a cut section stops at the cut.
        int64_t offset = 0;
        for (const SectionUse& use : arrangement.sections) {
            const SectionSource& section = sections_.at(use.section.text);
            const int64_t span = std::min(section.ticks, use.cutTicks.value_or(INT64_MAX));
            applyPlacements(section.placements, offset, offset + span, use.transpose);
            offset += span;
        }
        // Arrangement placements run last and count from tick 0 with no end but the rows, so they
        // overwrite section cells for the same byte.
        applyPlacements(arrangement.placements, 0, INT64_MAX, 0);

        for (int slot = 1; slot < n; ++slot) {
            if (!song_.blocks[slot]) continue;
            const MachineSource& machine = machines_[slot];
            MachineBlock& block = *song_.blocks[slot];
            // The window is set only after every placement has been written, since Auto derives it
            // from the filled rows.
            switch (machine.windowMode) {
                case MachineSource::Window::All:
                    block.firstRow = 0;
                    block.lastRow = kMaxRow;
                    break;
                case MachineSource::Window::Fixed:
                    block.firstRow = machine.windowFirst;
                    block.lastRow = machine.windowLast;
                    break;
                case MachineSource::Window::Auto:
                    std::tie(block.firstRow, block.lastRow) = autoWindow(song_, slot, machine.releaseTicks);
                    break;
            }
        }

        // The work order is derived only here, after all connections and any work_order are known;
        // the finished song must then pass checkSongDescription as well.
        deriveWorkOrder();
        if (const auto error = checkSongDescription(song_)) {
            fail({file_, 0, 0}, "the compiled image does not pass the image checks: " + error->describe());
        }
        CompiledSong result;
        result.song = song_;
        result.title = title_;
        result.arrangement = name;
        result.arrangements = arrangementNames_;
        result.machineNames = names_;
        result.warnings = warnings_;
        return result;
    }

    void applyPlacements(const PlacementMap& placements, int64_t offset, int64_t end, int sectionTranspose) {
        for (const auto& [slot, list] : placements) {
            for (const Placement& placement : list) {
                // A placement's own transposition always applies; the section's is added only for
                // machines whose transpose is true, so section +2 with placement -12 gives -10, or
                // -12 if false.
                const int transpose = placement.transpose + (machines_[slot].transpose ? sectionTranspose : 0);
                applyPlacement(slot, placement, offset, end, transpose);
            }
        }
    }

    void applyPlacement(int slot, const Placement& placement, int64_t offset, int64_t end, int transpose) {
        const MachineSource& machine = machines_[slot];
        // A missing pattern is reported before slots without a block are skipped, so a wrong name
        // fails even on a machine that keeps no rows.
        const auto found = patterns_.find(placement.pattern.text);
        if (found == patterns_.end()) {
            std::vector<std::string> known;
            for (const auto& entry : patterns_) known.push_back(entry.first);
            fail(placement.pattern.where, withSuggestion("no pattern named " + inQuotes(placement.pattern.text), placement.pattern.text, known));
        }
        const PatternSource& pattern = found->second;
        // Slots without rows accept placements but nothing is written.
        if (!song_.blocks[slot]) return;
        MachineBlock& block = *song_.blocks[slot];
        const int bytes = rowBytes(machine.type, machine.tracks);

        // Resolve the columns and read every cell once for this machine's kind.
        std::vector<ColumnInfo> columns;
        for (const Token& column : pattern.columns) {
            const auto byte = resolveColumn(machine.type, machine.tracks, column.text);
            if (!byte) {
                fail(column.where, withSuggestion("pattern " + inQuotes(pattern.name) + " is placed on " + inQuotes(machine.name) +
                                                      " (" + kindName(machine.type) + ", line " + std::to_string(placement.where.line) +
                                                      "), which has no parameter " + inQuotes(column.text),
                                                  column.text, columnNames(machine.type, machine.tracks)));
            }
            columns.push_back(columnInfo(machine.type, *byte));
        }
        // Reading the cells is charged once per placement; writing is charged again for each row
        // written, repeats included.
        spendCellWork(static_cast<int64_t>(pattern.lines.size() * columns.size()), placement.where);
        std::vector<std::vector<std::optional<uint8_t>>> cells(pattern.lines.size());
        for (size_t i = 0; i < pattern.lines.size(); ++i) {
            for (size_t c = 0; c < columns.size(); ++c) {
                std::optional<uint8_t> byte = cellByte(pattern.lines[i][c], columns[c]);
                // 255 is refused in parameter columns, where it means no change; write "."
                // instead.
                if (byte == kNoValue && columns[c].role == ColumnRole::Parameter) {
                    fail(pattern.lines[i][c].where, "255 means \"no change\" here; the largest value a row sets is 254 "
                                                    "(write . for no change)");
                }
                // Only non-empty pitch cells other than 0 and 255 are moved; a shift that leaves
                // the note range stops compilation at the cell.
                if (byte && transpose != 0 && isPitchColumn(machine.type, columns[c].byte) && *byte != 0 && *byte != 255) {
                    const auto moved = transposeNote(*byte, transpose);
                    if (!moved) {
                        fail(pattern.lines[i][c].where, "transposing " + noteName(*byte) + " by " + std::to_string(transpose) +
                                                            " semitones (placement at line " + std::to_string(placement.where.line) +
                                                            ") leaves the notes C-0 to B-15");
                    }
                    byte = moved;
                }
                cells[i].push_back(byte);
            }
        }

        // Rows stop at whichever comes first, the end of the section span or the machine's last
        // row.
        const int64_t limit = std::min<int64_t>(end, block.rowCount);
        bool clipped = false;
        for (int64_t repeat = 0; repeat < placement.count; ++repeat) {
            // A section at offset 64 with a placement at tick 32 of a 16-line pattern, x2, starts
            // its copies at ticks 96 and 112.
            const int64_t base = offset + placement.start + repeat * pattern.length;
            if (base >= end) break;
            for (size_t i = 0; i < cells.size(); ++i) {
                const int64_t tick = base + static_cast<int64_t>(i);
                if (tick >= limit) {
                    // Only running out of rows inside the span counts as clipped: a section
                    // spanning 64 to 127 with 100 rows warns at tick 100, while a cut at the
                    // section's end is silent.
                    clipped = clipped || tick < end;
                    break;
                }
                spendCellWork(static_cast<int64_t>(columns.size()), placement.where);
                uint8_t* row = block.rows.data() + static_cast<size_t>(tick) * bytes;
                for (size_t c = 0; c < columns.size(); ++c) {
                    if (cells[i][c]) row[columns[c].byte] = *cells[i][c];
                }
            }
            if (clipped) break;
        }
        if (clipped) {
            warn(placement.where, "pattern " + inQuotes(pattern.name) + " on " + inQuotes(machine.name) + " runs past the machine's last row (tick " +
                                      std::to_string(block.rowCount - 1) + "); the rest is dropped");
        }
    }

    // The count runs across every placement of the compile, so many small placements hit the limit
    // as surely as one large one.
    void spendCellWork(int64_t cells, const SourceLocation& where) {
        cellWork_ += cells;
        if (cellWork_ > kMaxCellWork) fail(where, "the placements read and write more than 200 million cells; the arrangement is far too large");
    }

    void deriveWorkOrder() {
        const int n = static_cast<int>(machines_.size());
        // The Master only receives, and no machine may feed itself; both are checked before any
        // order is chosen.
        for (size_t k = 0; k < song_.connections.size(); ++k) {
            const Connection& c = song_.connections[k];
            if (c.source == 0) fail(connectionWhere_[k], "the Master cannot feed another machine");
            if (c.source == c.target) fail(connectionWhere_[k], "machine " + inQuotes(names_[c.source]) + " feeds itself");
        }
        // work_order names distinct slots, so a list of exactly n names holds every slot once, and
        // position can be indexed by slot.
        if (explicitOrder_) {
            if (static_cast<int>(explicitOrder_->size()) != n) {
                fail(workOrderWhere_, "work_order names " + std::to_string(explicitOrder_->size()) + " slots, but there are " +
                                          std::to_string(n) + " (the Master included)");
            }
            if (explicitOrder_->back() != 0) fail(workOrderWhere_, "work_order must end with the Master");
            std::vector<int> position(n);
            // position[slot] is the slot's place in the order; each connection's source must come
            // before its target.
            for (int k = 0; k < n; ++k) position[(*explicitOrder_)[k]] = k;
            for (size_t k = 0; k < song_.connections.size(); ++k) {
                const Connection& c = song_.connections[k];
                if (position[c.source] > position[c.target]) {
                    fail(connectionWhere_[k], "work_order puts " + inQuotes(names_[c.target]) + " before " +
                                                  inQuotes(names_[c.source]) + ", which feeds it");
                }
            }
            song_.workOrder = *explicitOrder_;
            return;
        }
        // Without work_order the order comes from stableWorkOrder; an empty result means the
        // connections form a loop, reported below.
        if (auto order = stableWorkOrder(n, song_.connections)) {
            song_.workOrder = std::move(*order);
            return;
        }
        // A loop: name the machines that are never ready, and point at a connection into one.
        std::vector<int> pending(n, 0);
        // Counts each machine's incoming connections, then repeatedly takes a machine with none
        // and releases its targets; the Master is never taken.
        for (const Connection& c : song_.connections) ++pending[c.target];
        std::set<int> ready;
        for (int slot = 1; slot < n; ++slot) {
            if (pending[slot] == 0) ready.insert(slot);
        }
        // Machines still pending afterwards are on a loop or fed by one: with a → b, b → a and a →
        // Master, a and b stay pending.
        while (!ready.empty()) {
            const int slot = *ready.begin();
            ready.erase(ready.begin());
            for (const Connection& c : song_.connections) {
                if (c.source == slot && --pending[c.target] == 0 && c.target != 0) ready.insert(c.target);
            }
        }
        std::string cycle;
        for (int slot = 1; slot < n; ++slot) {
            if (pending[slot] > 0) cycle += (cycle.empty() ? "" : ", ") + names_[slot];
        }
        size_t k = 0;
        // Picks the first connection between two pending machines other than the Master, and the
        // last connection if none matches.
        while (k + 1 < song_.connections.size() &&
               (song_.connections[k].target == 0 || pending[song_.connections[k].target] == 0 || pending[song_.connections[k].source] == 0)) {
            ++k;
        }
        fail(connectionWhere_.empty() ? SourceLocation{file_, 0, 0} : connectionWhere_[k],
             "the connections form a loop; these machines are on it or fed by it: " + cycle);
    }

    // Parse state, filled by compile's steps in order and read by build.
    std::string_view text_;
    std::string file_;
    std::string baseDirectory_;
    // One view per source line, used to correct toml11 value positions into key and text
    // positions.
    std::vector<std::string_view> rawLines_;
    Value root_;

    SongDescription song_;
    std::string title_;
    // The defaults apply only until parseHeader reads beats_per_bar and tpb.
    int beatsPerBar_ = 4;
    int64_t ticksPerBar_ = 16;
    std::vector<std::string> names_;
    std::vector<MachineSource> machines_;
    std::vector<SourceLocation> connectionWhere_;
    // Set only when the graph gives work_order; otherwise deriveWorkOrder computes the order.
    std::optional<std::vector<uint8_t>> explicitOrder_;
    SourceLocation workOrderWhere_;
    std::map<std::string, PatternSource> patterns_;
    std::map<std::string, SectionSource> sections_;
    std::map<std::string, ArrangementSource> arrangements_;
    std::vector<std::string> arrangementNames_;
    std::vector<std::string> warnings_;
    // Sample bytes from parseSamples plus machine row bytes from build, both checked against
    // kMaxImageBytes.
    size_t imageBytes_ = 0;
    int64_t cellWork_ = 0;
};

}  // namespace

// Gives "song.toml:12:5: message", or "song.toml: message" when the line is 0, for errors about
// the whole file.
std::string SourceError::describe() const {
    std::string text = where.file;
    if (where.line > 0) text += ":" + std::to_string(where.line) + ":" + std::to_string(where.column);
    return text + ": " + message;
}

std::variant<CompiledSong, SourceError> compileSongText(std::string_view text, const std::string& fileName,
                                                        const std::string& baseDirectory, const std::string& arrangement) {
    // Each call uses a fresh Compiler, so no state carries over from one compile to the next.
    try {
        Compiler compiler(text, fileName, baseDirectory);
        return compiler.compile(arrangement);
    } catch (const Failure& failure) {
        return failure.error;
    } catch (const std::exception& error) {
        // Only the TOML library throws anything else; its messages carry their own location.
        return SourceError{{fileName, 0, 0}, std::string("the TOML parser failed: ") + error.what()};
    }
}

std::variant<CompiledSong, SourceError> compileSongFile(const std::string& path, const std::string& arrangement) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return SourceError{{path, 0, 0}, std::string("cannot open: ") + std::strerror(errno)};
    std::string text;
    char buffer[65536];
    // Reads in 64 KiB chunks and stops as soon as the text passes the limit, so an oversized file
    // is never read whole; the final short chunk is kept through gcount.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxSourceBytes) return SourceError{{path, 0, 0}, "the source is larger than 4 MiB"};
    }
    // Relative sample paths resolve against the source's directory: "songs/demo.toml" gives
    // "songs", and "demo.toml" gives an empty base, leaving paths as written.
    const size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash);
    return compileSongText(text, path, directory, arrangement);
}
