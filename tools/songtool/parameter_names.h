// The names of the parameter bytes of every machine kind, as song sources write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a pattern cell in a column is read and what its empty cell writes.
enum class ColumnRole {
    Parameter,    // a byte 0..255; empty = 255, no change
    Note,         // note names, off, raw hex; empty = 0, no note
    SamplerNote,  // the sampler's note byte: as Note
    SamplerByte,  // the sampler's other bytes: copied as they stand; empty = 0
};

struct ColumnInfo {
    int byte = 0;  // position in the row
    ColumnRole role = ColumnRole::Parameter;
    uint8_t emptyByte = 255;
};

// Role and empty byte of row byte `byte` of a kind with code.
ColumnInfo columnInfo(int type, int byte);

// The row byte that `name` names for this kind and track count: a parameter name, a per-track
// name with an optional track number (note, note2, ...), or byteN.
std::optional<int> resolveColumn(int type, int tracks, std::string_view name);

// The name that a decompiled source uses for a row byte.
std::string columnName(int type, int tracks, int byte);

// Every name that resolveColumn accepts (for suggestions in error messages), without byteN.
std::vector<std::string> columnNames(int type, int tracks);

// True for the kinds whose note columns hold pitches (transposable).
bool isPitchColumn(int type, int byte);

// The short kind name used for default machine names ("monsta" for qrb_monsta).
std::string kindShortName(int type);

// The closest of `candidates` to `word` when it is a likely typo, else empty.
std::string suggestName(std::string_view word, const std::vector<std::string>& candidates);
