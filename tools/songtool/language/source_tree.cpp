// toml11 locates values, not keys, and reports syntax errors as a multi-line text with a caret
// under the numbered source line: the places and the first line of that text are scraped here.
#include "tools/songtool/language/source_tree.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <tuple>

#include "tools/songtool/language/song_grammar.h"

namespace {

// The first line of a toml11 message without its "[error] toml::function:" prefix.
std::string tomlMessage(const std::string& what) {
    std::string line = what.substr(0, what.find('\n'));
    if (line.rfind("[error] ", 0) == 0) line = line.substr(8);
    if (line.rfind("toml::", 0) == 0) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) line = line.substr(colon + 2);
    }
    return line;
}

}  // namespace

SourceTree::SourceTree(std::string_view text, std::string fileName) : file_(std::move(fileName)) {
    size_t start = 0;
    while (start <= text.size()) {
        lineStarts_.push_back(start);
        const size_t end = text.find('\n', start);
        lines_.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    parse(text);
}

void SourceTree::parse(std::string_view text) {
    if (const auto problem = checkSourceText(text, file_)) throw SourceFailure{*problem};
    literals_.emplace(text);
    // The parser's own file name appears only in the parts of its messages that are dropped;
    // a short one saves it a memory allocation for each of the many regions it makes.
    try {
        std::istringstream stream{literals_->parsedText()};
        root_ = toml::parse(stream, "source");
    } catch (const std::exception&) {
        // The error as the parser finds it in the text as written, at its place there.
        literals_.reset();
        parseAsWritten(text);
    }
    if (literals_ && !literals_->empty()) restoreLiterals(root_);
}

void SourceTree::parseAsWritten(std::string_view text) {
    std::istringstream stream{std::string(text)};
    try {
        root_ = toml::parse(stream, "source");
    } catch (const toml::exception& error) {
        const toml::source_location location = error.location();
        fail(caretLocation(error.what(), {file_, static_cast<int>(location.line()), static_cast<int>(location.column())}),
             tomlMessage(error.what()));
    } catch (const std::exception& error) {
        fail({file_, 0, 0}, std::string("the TOML parser stopped: ") + error.what());
    }
}

void SourceTree::restoreLiterals(Value& value) {
    if (value.is_table()) {
        for (auto& entry : value.as_table()) restoreLiterals(entry.second);
    } else if (value.is_array()) {
        for (Value& item : value.as_array()) restoreLiterals(item);
    } else if (value.is_string()) {
        if (const auto offset = parsedOffset(value)) {
            if (const std::string* contents = literals_->contents(literals_->sourceOffset(*offset))) value.as_string().str = *contents;
        }
    }
}

// The last caret mark of a toml11 message is the most precise.
SourceLocation SourceTree::caretLocation(const std::string& what, SourceLocation fallback) const {
    std::istringstream lines(what);
    std::string line, previous;
    std::optional<SourceLocation> found;
    while (std::getline(lines, line)) {
        const size_t bar = previous.find(" | ");
        const size_t caret = line.find('^');
        if (bar != std::string::npos && caret != std::string::npos && caret > bar) {
            if (const auto number = parseInteger(std::string_view(previous).substr(0, bar).substr(
                    previous.find_first_not_of(' ')))) {
                found = SourceLocation{file_, static_cast<int>(*number), static_cast<int>(caret - bar - 3 + 1)};
            }
        }
        previous = line;
    }
    return found.value_or(fallback);
}

void SourceTree::fail(const SourceLocation& where, std::string message) const {
    SourceLocation at = where;
    if (at.file.empty()) at.file = file_;
    throw SourceFailure{{at, std::move(message)}};
}

// The offset of a value in the text the parser read; nothing for a value it did not read.
std::optional<size_t> SourceTree::parsedOffset(const Value& value) {
    const auto* region = dynamic_cast<const toml::detail::region*>(toml::detail::get_region(value));
    if (region == nullptr || !region->is_ok()) return std::nullopt;
    return static_cast<size_t>(region->first() - region->begin());
}

// toml11 counts the newlines from the file's start for every location it reports, which made
// locating a value cost as much as the text before it. The value's offset and the table of line
// starts give the same line and column at once.
SourceLocation SourceTree::locate(const Value& value) const {
    if (const auto parsed = parsedOffset(value)) {
        const size_t offset = literals_ ? literals_->sourceOffset(*parsed) : *parsed;
        const auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
        const size_t line = static_cast<size_t>(after - lineStarts_.begin());
        return {file_, static_cast<int>(line), static_cast<int>(offset - lineStarts_[line - 1]) + 1};
    }
    const toml::source_location location = value.location();
    return {file_, static_cast<int>(location.line()), static_cast<int>(location.column())};
}

SourceLocation SourceTree::contentStart(const Value& value) const {
    SourceLocation at = locate(value);
    if (at.line < 1 || static_cast<size_t>(at.line) > lines_.size()) return at;
    const std::string_view line = lines_[static_cast<size_t>(at.line - 1)];
    const size_t quote = static_cast<size_t>(std::max(0, at.column - 1));
    const std::string_view rest = quote < line.size() ? line.substr(quote) : std::string_view();
    if (rest.substr(0, 3) == "'''" || rest.substr(0, 3) == "\"\"\"") {
        const std::string_view after = rest.substr(3);
        if (after.empty() || after == "\r") return {file_, at.line + 1, 1};
        at.column += 3;
        return at;
    }
    at.column += 1;
    return at;
}

SourceLocation SourceTree::keyLocation(const std::string& key, const Value& value) const {
    SourceLocation at = locate(value);
    if (at.line < 1 || static_cast<size_t>(at.line) > lines_.size()) return at;
    const std::string_view line = lines_[static_cast<size_t>(at.line - 1)];
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line.substr(start, key.size()) != key) return at;
    const size_t equals = line.find_first_not_of(" \t", start + key.size());
    if (equals == std::string_view::npos || line[equals] != '=') return at;
    at.column = static_cast<int>(start) + 1;
    return at;
}

void SourceTree::checkKeys(const Value& table, std::initializer_list<std::string_view> known, const std::string& what) const {
    std::vector<std::string> names(known.begin(), known.end());
    for (const auto& [key, value] : sortedEntries(table)) {
        if (std::find(names.begin(), names.end(), key) == names.end()) {
            fail(keyLocation(key, *value), withSuggestion("unknown " + what + " " + inQuotes(key), key, names));
        }
    }
}

std::vector<std::pair<std::string, const SourceTree::Value*>> SourceTree::sortedEntries(const Value& table) const {
    struct Placed {
        int line, column;
        const std::string* key;
        const Value* value;
    };
    std::vector<Placed> placed;
    for (const auto& [key, value] : table.as_table()) {
        const SourceLocation at = locate(value);
        placed.push_back({at.line, at.column, &key, &value});
    }
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return std::tie(a.line, a.column, *a.key) < std::tie(b.line, b.column, *b.key);
    });
    std::vector<std::pair<std::string, const Value*>> entries;
    entries.reserve(placed.size());
    for (const Placed& entry : placed) entries.emplace_back(*entry.key, entry.value);
    return entries;
}

const SourceTree::Value* SourceTree::find(const Value& table, const std::string& key) {
    const auto& map = table.as_table();
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

int64_t SourceTree::integer(const Value& value, int64_t min, int64_t max, const std::string& what) const {
    if (!value.is_integer() || value.as_integer() < min || value.as_integer() > max) {
        fail(locate(value), what + " must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return value.as_integer();
}

const std::string& SourceTree::string(const Value& value, const std::string& what) const {
    if (!value.is_string()) fail(locate(value), what + " must be a string");
    return value.as_string().str;
}

const SourceTree::Value& SourceTree::table(const Value& value, const std::string& what) const {
    if (!value.is_table()) fail(locate(value), what + " must be a table");
    return value;
}

const toml::array& SourceTree::array(const Value& value, const std::string& what) const {
    if (!value.is_array()) fail(locate(value), what + " must be an array");
    return value.as_array();
}
