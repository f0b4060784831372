// The table of machine kinds: type numbers, names and parameter row layouts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class MachineType : uint8_t {
    Master = 0,
    Drum = 1,
    Disto = 2,
    Sweep = 3,
    Filter = 4,
    Delay = 5,
    Comp = 6,
    SweepB = 7,
    Flange = 8,
    Eq = 9,
    Formant = 10,
    Piano = 11,
    Guitar = 12,
    Chorus = 13,
    Flute = 14,
    Shaper = 15,
    Reverb = 16,
    Bandsaw = 17,
    Sampler = 18,
    Glitch = 19,
    Monsta = 20,
};

inline constexpr int kMachineTypeCount = 21;
inline constexpr int kMaxTracks = 10;        // tracks of the kinds that take a track count
inline constexpr int kMaxSamples = 10;       // sample slots of a sampler
inline constexpr int kSampleRecordHeaderBytes = 29;
inline constexpr uint8_t kNoValue = 255;     // a parameter byte that leaves its value unchanged
inline constexpr uint8_t kNoteOff = 255;

// Parameter bytes per row: `globals` shared bytes, then `perTrack` bytes for each track.
struct MachineLayout {
    std::string_view name;
    int globals;
    int perTrack;
    bool tracksMultiply;   // row bytes = globals + perTrack × tracks, else globals + perTrack
    bool hasCode;          // only kinds with code have a block in the image
    bool takesTracks;      // the constructor receives the block's track count
    bool playsNotes;       // worked inside its active window by the mixing graph
    bool alwaysWorked;     // worked at every tick, fed or not, so that its tail rings out
};

// Columns: name, globals, perTrack, tracksMultiply, hasCode, takesTracks, playsNotes, alwaysWorked.
inline constexpr std::array<MachineLayout, kMachineTypeCount> kMachineLayouts = {{
    {"Master", 5, 0, false, false, false, false, false},
    {"qrb_drum", 14, 3, false, true, false, true, false},
    {"qrb_disto", 2, 0, false, true, false, false, false},
    {"qrb_sweep", 10, 1, false, true, false, true, false},
    {"qrb_filter", 3, 0, false, true, false, false, false},
    {"qrb_delay", 10, 0, false, true, false, false, true},
    {"qrb_comp", 3, 0, true, true, false, false, false},
    {"qrb_sweep_b", 17, 1, true, true, true, true, false},
    {"qrb_flange", 3, 0, false, true, false, false, false},
    {"qrb_eq", 9, 0, false, true, false, false, false},
    {"qrb_formant", 5, 2, false, false, false, false, false},
    {"qrb_piano", 1, 1, false, false, false, false, false},
    {"qrb_guitar", 1, 1, false, false, false, false, false},
    {"qrb_chorus", 3, 0, false, false, false, false, false},
    {"qrb_flute", 1, 1, false, false, false, false, false},
    {"qrb_shaper", 3, 0, true, true, false, false, false},
    {"qrb_reverb", 5, 0, true, true, false, false, true},
    {"qrb_bandsaw", 13, 1, true, true, true, true, false},
    {"qrb_sampler", 0, 5, true, true, true, true, false},
    {"qrb_glitch", 8, 0, true, true, false, false, false},
    {"qrb_monsta", 29, 1, true, true, true, true, false},
}};

// Layout of a kind; nullptr for type bytes above 20, which a MachineType converted from an
// image's type byte may hold.
inline constexpr const MachineLayout* machineLayout(MachineType type) {
    const auto index = static_cast<size_t>(type);
    return index < kMachineLayouts.size() ? &kMachineLayouts[index] : nullptr;
}

// True for the kinds that own a machine block (the Master has its own block).
inline constexpr bool hasMachineBlock(MachineType type) {
    const MachineLayout* layout = machineLayout(type);
    return layout != nullptr && layout->hasCode;
}

inline constexpr bool playsNotes(MachineType type) {
    const MachineLayout* layout = machineLayout(type);
    return layout != nullptr && layout->playsNotes;
}

// The kinds whose rows follow the song tick by tick: the note players and the glitch, whose
// triggers are events in time. The other effects' rows are settings that rarely change.
inline constexpr bool hasRowPerTick(MachineType type) { return playsNotes(type) || type == MachineType::Glitch; }

// The kinds that the mixing graph works at every tick, whether or not anything fed them.
inline constexpr bool alwaysWorked(MachineType type) {
    const MachineLayout* layout = machineLayout(type);
    return layout != nullptr && layout->alwaysWorked;
}

// Bytes per parameter row of a kind with code, for the block's track byte.
inline constexpr int rowBytes(MachineType type, int tracks) {
    const MachineLayout& layout = kMachineLayouts[static_cast<size_t>(type)];
    return layout.globals + layout.perTrack * (layout.tracksMultiply ? tracks : 1);
}

// The kind's name for messages: "qrb_monsta", or "type 42" for a byte without a layout.
std::string kindName(MachineType type);

// The kind whose name is `name`, if any.
std::optional<MachineType> machineTypeByName(std::string_view name);
