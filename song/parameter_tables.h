// One parameter table per machine kind with code: for every byte of its row, its position, the
// name that song sources use, how the machine's tick takes it, the values a row can set and
// the byte that an empty cell writes. The tables themselves are in instrument_parameters.h and
// effect_parameters.h, each beside the enum of the kind's byte numbers that the machine reads.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "song/machine_kinds.h"

// How a machine's tick takes a row byte, and so how a song source's cell in it reads.
enum class ParameterRole : uint8_t {
    Parameter,    // the generic rule: kNoValue keeps the current value
    Note,         // a note column: 0 keeps the pending note, kNoteOff is taken like a note
    SamplerNote,  // the sampler's note byte: copied as it stands, read as a note
    SamplerByte,  // the sampler's other bytes: copied as they stand, 255 included
};

struct ParameterInfo {
    int byte;               // position in the row; for a per-track byte, its position in track 0
    std::string_view name;  // "" for a byte that the machine keeps but never reads
    ParameterRole role;
    uint8_t lowest;         // the values that a row can set
    uint8_t highest;
    uint8_t neutral;        // what an empty cell writes: no change, or no note
};

// Table entries by role. Under the generic rule a row cannot set 255: it means no change.
constexpr ParameterInfo parameter(int byte, std::string_view name) {
    return {byte, name, ParameterRole::Parameter, 0, 254, kNoValue};
}
constexpr ParameterInfo unusedByte(int byte) { return parameter(byte, ""); }
constexpr ParameterInfo noteColumn(int byte) { return {byte, "note", ParameterRole::Note, 0, 255, 0}; }
constexpr ParameterInfo samplerNote(int byte, std::string_view name) {
    return {byte, name, ParameterRole::SamplerNote, 0, 255, 0};
}
constexpr ParameterInfo samplerByte(int byte, std::string_view name) {
    return {byte, name, ParameterRole::SamplerByte, 0, 255, 0};
}

// The table of a kind: its globals in row order, then the bytes of one track. Empty for kinds
// without code and for type bytes above 20.
std::span<const ParameterInfo> parameterTable(MachineType type);

// The entry of row byte `byte` of a kind with code, the per-track bytes of every track
// included; nullptr for a kind without a table or a byte outside the rows.
const ParameterInfo* rowParameter(MachineType type, int byte);
