// The graph, windows and master track of a song, read once from its description.
#include "engine/song_graph.h"

#include "dsp/float32.h"
#include "engine/instrument_parameters.h"

namespace {

constexpr int kMonstaGlobals = machineLayout(MachineType::Monsta)->globals;
constexpr uint8_t kNoiseWaveform = 4;

// The monsta voices draw the program's random generator while they render a noise
// oscillator: true when a row of the block selects one.
bool drawsRandomNumbers(MachineType type, const MachineBlock& block) {
    if (type != MachineType::Monsta) return false;
    const int rowBytes = kMonstaGlobals + block.tracks;
    for (int row = 0; row < block.rowCount; ++row) {
        const size_t at = static_cast<size_t>(row) * rowBytes;
        if (at + kMonstaGlobals > block.rows.size()) break;
        for (int k = 0; k < 3; ++k) {
            if (block.rows[at + monsta_row::Osc1Waveform + 3 * k] == kNoiseWaveform) return true;
        }
    }
    return false;
}

}  // namespace

SongGraph::SongGraph(const SongDescription& song)
    : tickCount(song.tickCount),
      machineTypes(song.machineTypes),
      workOrder(song.workOrder),
      connections(song.connections),
      masterVolume(song.masterVolume),
      masterTpb(song.masterTpb),
      masterBpm(song.masterBpm),
      tempoMap(song) {
    const int n = song.machineCount();
    firstRow.assign(n, 0);
    lastRow.assign(n, 0);
    for (int slot = 0; slot < n && slot < static_cast<int>(song.blocks.size()); ++slot) {
        if (!song.blocks[slot]) continue;
        firstRow[slot] = song.blocks[slot]->firstRow;
        lastRow[slot] = song.blocks[slot]->lastRow;
    }
    for (const Connection& c : connections) connectionGains.push_back(f32(c.amount / 255.0));
    drawsRandom.assign(n, 0);
    for (int slot = 0; slot < n && slot < static_cast<int>(song.blocks.size()); ++slot) {
        if (song.blocks[slot]) drawsRandom[slot] = drawsRandomNumbers(machineTypes[slot], *song.blocks[slot]);
    }
}
