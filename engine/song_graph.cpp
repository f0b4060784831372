// The graph, windows and master track of a song, read once from its description.
#include "engine/song_graph.h"

#include "dsp/float32.h"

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
    // Slots without a block, or beyond the blocks, keep the window 0 to 0.
    for (int slot = 0; slot < n && slot < static_cast<int>(song.blocks.size()); ++slot) {
        if (!song.blocks[slot]) continue;
        firstRow[slot] = song.blocks[slot]->firstRow;
        lastRow[slot] = song.blocks[slot]->lastRow;
    }
    // Each connection's amount becomes a gain, for example 255 gives 1 and 0 gives 0.
    for (const Connection& c : connections) connectionGains.push_back(f32(c.amount / 255.0));
}
