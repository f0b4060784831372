// Writes a song image with the Master alone: a silent piece of a given length at 137 bpm.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "engine/song_image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: placeholder_image TICKS OUT\n");
        return 2;
    }
    SongDescription song;
    song.bpm = 137;
    song.tpb = 4;
    song.tickCount = std::atoi(argv[1]);
    song.machineTypes = {0};
    song.workOrder = {0};
    song.blocks.resize(1);
    song.masterVolume = {255};
    song.masterTpb = {4};
    song.masterBpm = {137};
    const auto image = writeSongImage(song);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return out ? 0 : 1;
}
