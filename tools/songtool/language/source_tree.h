// A song source as the TOML library reads it, with the source place of every value and typed
// access that fails at that place.
#pragma once

#include <toml.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/songtool/language/literal_strings.h"
#include "tools/songtool/language/source_text.h"

class SourceTree {
public:
    using Value = toml::value;

    // Checks the text and parses it; throws SourceFailure at the first problem.
    SourceTree(std::string_view text, std::string fileName);
    SourceTree(const SourceTree&) = delete;
    SourceTree& operator=(const SourceTree&) = delete;

    const Value& root() const { return root_; }
    const std::string& file() const { return file_; }

    // Throws SourceFailure; a location without a file gets this source's name.
    [[noreturn]] void fail(const SourceLocation& where, std::string message) const;

    SourceLocation locate(const Value& value) const;
    // Where the characters of a string value start: after the opening quotes and, for a
    // multi-line string, after the newline that follows them.
    SourceLocation contentStart(const Value& value) const;
    // Where the key of `value` is written, when it stands on the value's line; else the value's place.
    SourceLocation keyLocation(const std::string& key, const Value& value) const;

    // Fails at the first key of `table` that is not `known`, naming it as `what`.
    void checkKeys(const Value& table, std::initializer_list<std::string_view> known, const std::string& what) const;
    // A table's entries in the order they stand in the source.
    std::vector<std::pair<std::string, const Value*>> sortedEntries(const Value& table) const;
    static const Value* find(const Value& table, const std::string& key);

    int64_t integer(const Value& value, int64_t min, int64_t max, const std::string& what) const;
    const std::string& string(const Value& value, const std::string& what) const;
    const Value& table(const Value& value, const std::string& what) const;
    const toml::array& array(const Value& value, const std::string& what) const;

private:
    void parse(std::string_view text);
    void parseAsWritten(std::string_view text);
    void restoreLiterals(Value& value);
    static std::optional<size_t> parsedOffset(const Value& value);
    SourceLocation caretLocation(const std::string& what, SourceLocation fallback) const;

    std::string file_;
    std::vector<std::string> lines_;  // the raw lines, for the places the library does not give
    std::vector<size_t> lineStarts_;  // the offset of each line's first byte
    std::optional<LiteralStrings> literals_;  // what the parser did not read, when it read the text shortened
    Value root_;
};
