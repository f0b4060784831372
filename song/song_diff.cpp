// A state at tick T depends only on the rows before T, the windows and the samples: the first
// tick where any of them differs is where the versions part.
#include "song/song_diff.h"

#include <algorithm>

#include "song/instrument_parameters.h"
#include "song/machine_kinds.h"

namespace {

// The first row at which two row-major streams of `rowBytes` bytes a row differ.
std::optional<int> firstDifferentRow(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int rowBytes) {
    const size_t bytes = std::min(a.size(), b.size());
    const auto [at, other] = std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(bytes), b.begin());
    if (at != a.begin() + static_cast<std::ptrdiff_t>(bytes)) return static_cast<int>((at - a.begin()) / rowBytes);
    if (a.size() != b.size()) return static_cast<int>(bytes / static_cast<size_t>(rowBytes));
    return std::nullopt;
}

// The first row at which a sampler plays a note: where changed samples can first be heard.
int firstNoteRow(const MachineBlock& block, int rowBytes) {
    for (int t = 0; t < block.rowCount; ++t) {
        for (int track = 0; track < block.tracks; ++track) {
            const size_t at = static_cast<size_t>(t) * rowBytes + static_cast<size_t>(track) * sampler_row::kParameters.size();
            if (block.rows[at + sampler_row::Note] != 0) return t;
        }
    }
    return block.rowCount;
}

}  // namespace

bool sameGraph(const SongDescription& a, const SongDescription& b) {
    if (a.machineTypes != b.machineTypes || a.workOrder != b.workOrder || a.connections.size() != b.connections.size()) {
        return false;
    }
    for (size_t k = 0; k < a.connections.size(); ++k) {
        if (a.connections[k].source != b.connections[k].source || a.connections[k].target != b.connections[k].target) return false;
    }
    for (size_t slot = 0; slot < a.blocks.size() && slot < b.blocks.size(); ++slot) {
        if (a.blocks[slot].has_value() != b.blocks[slot].has_value()) return false;
        if (a.blocks[slot] && a.blocks[slot]->tracks != b.blocks[slot]->tracks) return false;
    }
    return a.blocks.size() == b.blocks.size() && a.bpm == b.bpm && a.tpb == b.tpb;
}

std::optional<int> firstChangedTick(const SongDescription& a, const SongDescription& b) {
    std::optional<int> first;
    const auto earliest = [&first](std::optional<int> tick) {
        if (!tick) return;
        const int at = std::max(0, *tick);
        first = first ? std::min(*first, at) : at;
    };
    for (size_t k = 0; k < a.connections.size() && k < b.connections.size(); ++k) {
        if (a.connections[k].amount != b.connections[k].amount) earliest(0);
    }
    earliest(firstDifferentRow(a.masterVolume, b.masterVolume, 1));
    earliest(firstDifferentRow(a.masterTpb, b.masterTpb, 1));
    earliest(firstDifferentRow(a.masterBpm, b.masterBpm, 1));
    for (size_t slot = 0; slot < a.blocks.size() && slot < b.blocks.size(); ++slot) {
        if (!a.blocks[slot] || !b.blocks[slot]) continue;
        const MachineBlock& x = *a.blocks[slot];
        const MachineBlock& y = *b.blocks[slot];
        const int bytes = std::max(1, rowBytes(a.machineTypes[slot], x.tracks));
        earliest(firstDifferentRow(x.rows, y.rows, bytes));
        // A machine is worked at tick t when its window holds songPosition t + 1.
        if (x.firstRow != y.firstRow) earliest(std::min(x.firstRow, y.firstRow) - 1);
        if (x.lastRow != y.lastRow) earliest(std::min(x.lastRow, y.lastRow));
        if (x.samples != y.samples) earliest(std::min(firstNoteRow(x, bytes), firstNoteRow(y, bytes)));
    }
    return first;
}
