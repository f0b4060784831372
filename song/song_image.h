// The song image format as a structure: a validating reader for untrusted files and a writer.
//
// Layout (little-endian, packed):
//   0  "ZTK\0"   4  bpm u8   5  tpb u8   6  tickCount i32   10  machineCount n u8
//   11 machineTypes n × u8   11+n workOrder n × u8   11+2n connectionCount c u8
//   12+2n connections c × {source, target, amount}   then one block per slot that has one:
//   Master: u16 rows r, then the volume, ticks-per-beat and bpm columns, r bytes each.
//   Others: u16 firstRow, u16 lastRow, u16 rows, u8 tracks, [sampler: u8 count, records],
//           rows × rowBytes parameter bytes, column-major.
//   Sample record: u8 slot, u32 compressedSize, u32 decodedSize, 20 bytes codec format, data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "song/machine_kinds.h"

inline constexpr int kMaxFramesPerTick = 88200;   // the mix buffer length
inline constexpr int kFramesPerMinute = 2646000;  // 44,100 × 60
// The smallest bpm × tpb that a song may set: 30 gives the longest tick, 88,200 frames.
inline constexpr int kMinTempoProduct = kFramesPerMinute / kMaxFramesPerTick;

struct Connection {
    uint8_t source = 0;
    uint8_t target = 0;
    uint8_t amount = 0;
};

// The codec format record of a sample: an 18-byte wave format header and one 16-bit word.
struct CodecFormat {
    uint16_t formatTag = 49;
    uint16_t channels = 1;
    uint32_t samplesPerSecond = 22050;
    uint32_t averageBytesPerSecond = 4478;
    uint16_t blockAlign = 65;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 2;
    uint16_t samplesPerBlock = 320;

    static constexpr int kBytes = 20;
    static CodecFormat parse(const uint8_t* bytes);
    void write(uint8_t* bytes) const;
    bool isGsmWave() const;  // the packing the decoder understands
    bool operator==(const CodecFormat&) const = default;
};

struct SampleRecord {
    uint8_t slot = 0;
    uint32_t decodedSize = 0;
    CodecFormat codecFormat;
    std::vector<uint8_t> data;  // compressed bytes
    bool operator==(const SampleRecord&) const = default;
};

struct MachineBlock {
    int firstRow = 0;
    int lastRow = 65535;
    int tracks = 0;                      // the block's track byte
    int rowCount = 0;
    std::vector<SampleRecord> samples;   // qrb_sampler only
    std::vector<uint8_t> rows;           // row-major: byte j of row i at i × rowBytes + j
    bool operator==(const MachineBlock&) const = default;
};

struct SongDescription {
    std::array<uint8_t, 4> magic = {'Z', 'T', 'K', 0};
    int bpm = 137;
    int tpb = 4;
    int32_t tickCount = 0;
    std::vector<MachineType> machineTypes;          // slot → kind (any type byte)
    std::vector<uint8_t> workOrder;
    std::vector<Connection> connections;
    std::vector<uint8_t> masterVolume, masterTpb, masterBpm;   // master columns, one byte per row
    std::vector<std::optional<MachineBlock>> blocks;            // per slot; empty for the Master and kinds without code
    int machineCount() const { return static_cast<int>(machineTypes.size()); }
};

struct ImageError {
    size_t offset = 0;
    std::string message;
    std::string describe() const;  // "byte N: message"
};

// Reads and checks a whole image: every read in bounds, counts within the data model,
// a work order that is a topological permutation ending with the Master, ticks of at most
// 88,200 frames, sampler records consistent, and no bytes after the last block.
std::variant<SongDescription, ImageError> readSongImage(std::span<const uint8_t> image);

// Checks a description the same way, for images about to be written.
std::optional<ImageError> checkSongDescription(const SongDescription& song);

// Serialises a description (rows written column-major).
std::vector<uint8_t> writeSongImage(const SongDescription& song);

// Frames per tick for a tempo; 0 when bpm × tpb is 0.
inline int framesPerTickFor(int bpm, int tpb) {
    const int product = bpm * tpb;
    return product == 0 ? 0 : kFramesPerMinute / product;
}
