// What a song fixes for the whole playback, shared by every copy of its engine.
#pragma once

#include <cstdint>
#include <vector>

#include "song/machine_kinds.h"
#include "song/song_image.h"
#include "song/tempo_map.h"

// What a song fixes for the whole playback: the graph, the active windows, the master track
// and the tempo map. Built once per song and shared by every copy of its engine.
struct SongGraph {
    explicit SongGraph(const SongDescription& song);

    int machineCount() const { return static_cast<int>(machineTypes.size()); }
    int masterRows() const { return static_cast<int>(masterVolume.size()); }

    int tickCount;
    std::vector<MachineType> machineTypes;
    std::vector<uint8_t> workOrder;
    std::vector<Connection> connections;
    std::vector<float> connectionGains;  // amount / 255 as float32
    std::vector<int> firstRow;
    std::vector<int> lastRow;
    std::vector<uint8_t> masterVolume, masterTpb, masterBpm;
    TempoMap tempoMap;
};
