// A lexical walk over the TOML text that tells strings and comments apart, so that only the
// openings of real multi-line literal strings are taken for them.
#include "tools/songtool/language/literal_strings.h"

#include <algorithm>

namespace {

constexpr std::string_view kOpening = "'''";

size_t lineEnd(std::string_view text, size_t from) {
    const size_t end = text.find('\n', from);
    return end == std::string_view::npos ? text.size() : end;
}

// Past a run of `quote` characters starting at `from`.
size_t afterQuotes(std::string_view text, size_t from, char quote) {
    while (from < text.size() && text[from] == quote) ++from;
    return from;
}

// Past the basic string ("..." or """...""") that opens at `from`; a backslash escapes the
// next character.
size_t afterBasicString(std::string_view text, size_t from) {
    const bool multiLine = text.substr(from, 3) == "\"\"\"";
    size_t i = from + (multiLine ? 3 : 1);
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\') {
            i += 2;
        } else if (!multiLine && c == '\n') {
            return i;
        } else if (c == '"' && (!multiLine || text.substr(i, 3) == "\"\"\"")) {
            return multiLine ? afterQuotes(text, i, '"') : i + 1;
        } else {
            ++i;
        }
    }
    return text.size();
}

// The characters a multi-line literal string holds as they stand: tabs, newlines (\n or \r\n)
// and everything from the space on but DEL.
bool plainBody(std::string_view body) {
    for (size_t i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return false;
    }
    return true;
}

// The value of a body: without the newline right after the opening quotes.
std::string_view bodyValue(std::string_view body) {
    if (body.substr(0, 1) == "\n") return body.substr(1);
    if (body.substr(0, 2) == "\r\n") return body.substr(2);
    return body;
}

}  // namespace

LiteralStrings::LiteralStrings(std::string_view text) {
    size_t copied = 0;  // the source before this offset is in parsed_
    size_t removed = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '#') {
            i = lineEnd(text, i);
        } else if (c == '"') {
            i = afterBasicString(text, i);
        } else if (c != '\'') {
            ++i;
        } else if (text.substr(i, 3) != kOpening) {
            const size_t close = text.find_first_of("'\n", i + 1);
            i = close == std::string_view::npos ? text.size() : close + 1;
        } else {
            const size_t bodyStart = i + 3;
            const size_t close = text.find(kOpening, bodyStart);
            if (close == std::string_view::npos) break;  // unterminated: the parser says so
            const size_t end = afterQuotes(text, close, '\'');
            const std::string_view body = text.substr(bodyStart, close - bodyStart);
            if (end == close + 3 && plainBody(body)) {
                parsed_.append(text.substr(copied, bodyStart - copied));
                removed += body.size();
                cuts_.push_back({parsed_.size(), removed, i, std::string(bodyValue(body))});
                copied = close;
            }
            i = end;
        }
    }
    parsed_.append(text.substr(copied));
}

size_t LiteralStrings::sourceOffset(size_t parsedOffset) const {
    const auto after = std::upper_bound(cuts_.begin(), cuts_.end(), parsedOffset,
                                        [](size_t offset, const Cut& cut) { return offset < cut.parsedOffset; });
    return after == cuts_.begin() ? parsedOffset : parsedOffset + std::prev(after)->removed;
}

const std::string* LiteralStrings::contents(size_t sourceOffset) const {
    const auto found = std::lower_bound(cuts_.begin(), cuts_.end(), sourceOffset,
                                        [](const Cut& cut, size_t offset) { return cut.sourceOpening < offset; });
    return found != cuts_.end() && found->sourceOpening == sourceOffset ? &found->value : nullptr;
}
