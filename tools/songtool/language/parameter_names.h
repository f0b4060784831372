// The names of the parameter bytes of every machine kind, as song sources write them: the
// names of the kinds' parameter tables, with track numbers for the per-track bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "song/parameter_tables.h"

// How a pattern cell in a column is read and what its empty cell writes follow from how the
// machine's tick takes the byte: a parameter's empty cell is kNoValue (no change), a note
// column's and the sampler's bytes' is 0 (no note).
using ColumnRole = ParameterRole;

struct ColumnInfo {
    int byte = 0;  // position in the row
    ColumnRole role = ColumnRole::Parameter;
    uint8_t emptyByte = kNoValue;
};

// Role and empty byte of row byte `byte` of a kind with code.
ColumnInfo columnInfo(MachineType type, int byte);

// The row byte that `name` names for this kind and track count: a parameter name, a per-track
// name with an optional track number (note, note2, ...), or byteN.
std::optional<int> resolveColumn(MachineType type, int tracks, std::string_view name);

// The name that a decompiled source uses for a row byte.
std::string columnName(MachineType type, int tracks, int byte);

// Every name that resolveColumn accepts (for suggestions in error messages), without byteN.
std::vector<std::string> columnNames(MachineType type, int tracks);

// True for the kinds whose note columns hold pitches (transposable).
bool isPitchColumn(MachineType type, int byte);

// The short kind name used for default machine names ("monsta" for qrb_monsta).
std::string kindShortName(MachineType type);

// The closest of `candidates` to `word` when it is a likely typo, else empty.
std::string suggestName(std::string_view word, const std::vector<std::string>& candidates);
