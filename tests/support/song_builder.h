// Builds small songs in memory for tests: header, graph, master track, machine blocks (rows
// given row-major) and sampler records; as the parsed description or as image bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "song/machine_kinds.h"
#include "song/song_image.h"

using Rows = std::vector<std::vector<uint8_t>>;

class SongBuilder {
public:
    // A song of `ticks` ticks with the Master alone in slot 0 and one master row
    // (volume 255, the header's tempo).
    explicit SongBuilder(int ticks, int bpm = 137, int tpb = 4);

    // Adds a slot of `type` with a block (for kinds with code); returns its slot number.
    // `rows` holds whole rows, row-major (rowBytes(type, tracks) bytes each).
    int addMachine(MachineType type, Rows rows, int tracks = 1, int firstRow = 0, int lastRow = 65535);
    int addMachine(int type, Rows rows, int tracks = 1, int firstRow = 0, int lastRow = 65535);
    // Adds a sampler slot with its records.
    int addSampler(std::vector<SampleRecord> samples, Rows rows, int tracks, int firstRow = 0, int lastRow = 65535);
    // Adds a slot of a kind without code (no block).
    int addEmptySlot(int type);

    SongBuilder& connect(int source, int target, int amount = 255);
    SongBuilder& masterRows(std::vector<uint8_t> volume, std::vector<uint8_t> tpb, std::vector<uint8_t> bpm);
    // Work order: by default the machine slots in slot order, then the Master.
    SongBuilder& workOrder(std::vector<uint8_t> order);

    SongDescription& song() { return song_; }
    // The song as readSongImage gives it from build(): what startEngine and startUp take.
    SongDescription description() const;
    // The image bytes.
    std::vector<uint8_t> build() const;

private:
    SongDescription song_;
    bool explicitOrder_ = false;
};

// The rows of a machine as the engine builds it from a block (firstRow 0, lastRow 65535).
MachineBlock machineBlock(const Rows& rows, int tracks = 1);

// A row of `bytes` bytes, all NO_VALUE.
std::vector<uint8_t> emptyRow(int bytes);
// A row of `bytes` NO_VALUE bytes with some bytes set: {index, value} pairs.
std::vector<uint8_t> row(int bytes, std::initializer_list<std::pair<int, int>> set);
// `globals` followed by one note byte per track.
std::vector<uint8_t> withNotes(std::vector<uint8_t> globals, const std::vector<int>& notes);
