// Reading, checking and writing song images. Every read goes through a bounds-checked cursor.
#include "song/song_image.h"

#include <algorithm>
#include <cstring>

#include "song/machine_kinds.h"

namespace {

// Every image must start with these four bytes. readImage compares them with the song's magic
// field before it reads anything else.
constexpr std::array<uint8_t, 4> kMagic = {'Z', 'T', 'K', 0};

// Holds a read position over the image bytes. Its readers do no bounds check of their own: every
// caller first calls need for the bytes it is about to read, so a short file fails with a message
// instead of reading past the end.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t position() const { return position_; }
    size_t remaining() const { return bytes_.size() - position_; }
    // Compares count with what is left rather than adding it to the position, so a huge count,
    // such as a 32-bit compressed size, cannot wrap the sum.
    bool has(size_t count) const { return count <= remaining(); }

    uint8_t u8() { return bytes_[position_++]; }
    uint16_t u16() {
        const uint16_t v = static_cast<uint16_t>(bytes_[position_] | bytes_[position_ + 1] << 8);
        position_ += 2;
        return v;
    }
    uint32_t u32() {
        uint32_t v = 0;
        // Builds the value from the last byte down, so bytes 01 02 03 04 give 0x04030201. This is
        // the little-endian order that put32 writes.
        for (int i = 3; i >= 0; --i) v = v << 8 | bytes_[position_ + i];
        position_ += 4;
        return v;
    }
    const uint8_t* take(size_t count) {
        const uint8_t* p = bytes_.data() + position_;
        position_ += count;
        return p;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

// fail throws this to unwind the whole read from any depth; readSongImage catches it and returns
// the error it carries.
struct Failure {
    ImageError error;
};

// offset is the image byte where the problem lies, and describe prints it ahead of the message.
[[noreturn]] void fail(size_t offset, std::string message) { throw Failure{{offset, std::move(message)}}; }

// Fails at the current position, naming what was being read and how many bytes were needed and
// left.
void need(const Cursor& cursor, size_t count, const char* what) {
    if (!cursor.has(count)) {
        fail(cursor.position(), std::string("file ends inside ") + what + " (" + std::to_string(count) +
                                    " bytes needed, " + std::to_string(cursor.remaining()) + " left)");
    }
}

// Builds names for messages, such as "slot 3 (qrb_sweep)", or "slot 3 (type 42)" when the type
// byte has no layout.
std::string slotName(int slot, MachineType type) {
    const MachineLayout* layout = machineLayout(type);
    return "slot " + std::to_string(slot) + " (" + (layout ? std::string(layout->name) : "type " + std::to_string(static_cast<int>(type))) + ")";
}

// Rejects a tempo whose bpm × tpb product is below kMinTempoProduct. A zero product, from a zero
// bpm or tpb, is reported as no tick length and is not passed to framesPerTickFor.
void checkTempo(size_t offset, int bpm, int tpb, const std::string& where) {
    if (bpm * tpb < kMinTempoProduct) {
        fail(offset, where + ": " + std::to_string(bpm) + " bpm × " + std::to_string(tpb) +
                         " ticks per beat gives " +
                         (bpm * tpb == 0 ? std::string("no tick length")
                                         : std::to_string(framesPerTickFor(bpm, tpb)) + " frames per tick") +
                         " (at most 88200 allowed)");
    }
}

// Reads the count byte, then each record: a 29-byte header (slot, compressed size, decoded size,
// and the 20 bytes that CodecFormat::parse reads), followed by the compressed data.
std::vector<SampleRecord> readSampleRecords(Cursor& cursor, int slot) {
    need(cursor, 1, "the sample count");
    const size_t countOffset = cursor.position();
    const int count = cursor.u8();
    if (count > kMaxSamples) {
        fail(countOffset, "slot " + std::to_string(slot) + " (qrb_sampler): " + std::to_string(count) +
                              " sample records, at most 10 allowed");
    }
    std::vector<SampleRecord> records;
    std::array<bool, kMaxSamples> used{};
    for (int r = 0; r < count; ++r) {
        const size_t recordOffset = cursor.position();
        need(cursor, kSampleRecordHeaderBytes, "a sample record header");
        SampleRecord record;
        record.slot = cursor.u8();
        const uint32_t compressedSize = cursor.u32();
        record.decodedSize = cursor.u32();
        record.codecFormat = CodecFormat::parse(cursor.take(CodecFormat::kBytes));
        const std::string where = "slot " + std::to_string(slot) + " (qrb_sampler) sample record " + std::to_string(r);
        // Checks the slot before it is used as an index into used, since it is a raw byte that may
        // be as high as 255.
        if (record.slot >= kMaxSamples) {
            fail(recordOffset, where + ": sample slot " + std::to_string(record.slot) + " is not in 0..9");
        }
        if (used[record.slot]) {
            fail(recordOffset, where + ": sample slot " + std::to_string(record.slot) + " is filled twice");
        }
        used[record.slot] = true;
        // A GSM block of 65 bytes decodes to 320 samples (640 bytes); nothing can decode to more.
        const uint64_t blocks = (static_cast<uint64_t>(compressedSize) + 64) / 65;
        if (record.decodedSize > blocks * 640) {
            // Offset 5 points at the decoded size, which follows the slot byte and the compressed
            // size.
            fail(recordOffset + 5, where + ": decoded size " + std::to_string(record.decodedSize) +
                                       " is more than " + std::to_string(compressedSize) +
                                       " compressed bytes can hold");
        }
        need(cursor, compressedSize, "sample data");
        const uint8_t* data = cursor.take(compressedSize);
        record.data.assign(data, data + compressedSize);
        records.push_back(std::move(record));
    }
    return records;
}

// Reads the 7-byte header (first row, last row and row count as 16-bit values, then the track
// byte), the sample records for a sampler, then the rows. It is called only for kinds that have a
// block, so machineLayout does not return nullptr here.
MachineBlock readMachineBlock(Cursor& cursor, int slot, MachineType type) {
    const std::string name = slotName(slot, type);
    need(cursor, 7, ("the block header of " + name).c_str());
    MachineBlock block;
    block.firstRow = cursor.u16();
    block.lastRow = cursor.u16();
    block.rowCount = cursor.u16();
    const size_t tracksOffset = cursor.position();
    block.tracks = cursor.u8();
    // Only kinds that take a track count are limited to 10 tracks. For the other kinds with a
    // block, the table gives tracks no effect on rowBytes.
    if (machineLayout(type)->takesTracks && block.tracks > kMaxTracks) {
        fail(tracksOffset, name + ": " + std::to_string(block.tracks) + " tracks, at most 10 allowed");
    }
    if (type == MachineType::Sampler) block.samples = readSampleRecords(cursor, slot);
    const size_t bytesPerRow = static_cast<size_t>(rowBytes(type, block.tracks));
    const size_t total = bytesPerRow * block.rowCount;
    need(cursor, total, ("the parameter rows of " + name).c_str());
    const uint8_t* data = cursor.take(total);
    block.rows.resize(total);
    // Column after column, as the image stores them.
    uint8_t* rows = block.rows.data();
    const size_t rowCount = static_cast<size_t>(block.rowCount);
    // The image stores each column, byte j of every row, as a contiguous run; this loop turns it
    // into row-major order. With 3 bytes a row and 2 rows, image bytes a b c d e f become the rows
    // a c e and b d f.
    for (size_t j = 0; j < bytesPerRow; ++j) {
        const uint8_t* column = data + j * rowCount;
        for (size_t i = 0; i < rowCount; ++i) rows[i * bytesPerRow + j] = column[i];
    }
    return block;
}

// Reads the header, the slot types, the work order, the connections and then the blocks in slot
// order, checking each part as it goes. The first problem throws a Failure with its offset.
SongDescription readImage(std::span<const uint8_t> image) {
    Cursor cursor(image);
    SongDescription song;
    // The 11 bytes are 4 magic bytes, bpm, tpb, a 32-bit tick count and the slot count n, so the
    // types begin at offset 11.
    need(cursor, 11, "the header");
    std::copy_n(cursor.take(4), 4, song.magic.begin());
    if (song.magic != kMagic) fail(0, "not a song image (the file does not start with \"ZTK\" and a zero byte)");
    song.bpm = cursor.u8();
    song.tpb = cursor.u8();
    checkTempo(4, song.bpm, song.tpb, "header tempo");
    // The count is read unsigned and stored signed, so counts of 2^31 or more show as negative and
    // are refused.
    song.tickCount = static_cast<int32_t>(cursor.u32());
    if (song.tickCount < 0) fail(6, "tick count " + std::to_string(song.tickCount) + " is negative");
    const int n = cursor.u8();
    if (n == 0) fail(10, "no machine slots (slot 0 must be the Master)");

    // This covers n types, n work order entries and the connection count byte that follows them.
    need(cursor, 2 * static_cast<size_t>(n) + 1, "the machine types and work order");
    const uint8_t* types = cursor.take(n);
    for (int i = 0; i < n; ++i) song.machineTypes.push_back(static_cast<MachineType>(types[i]));
    if (song.machineTypes[0] != MachineType::Master) fail(11, "slot 0 is " + slotName(0, song.machineTypes[0]) + ", not the Master");
    for (int i = 1; i < n; ++i) {
        if (types[i] == 0) fail(11 + i, "slot " + std::to_string(i) + " is a second Master");
    }
    const size_t orderOffset = cursor.position();
    const uint8_t* order = cursor.take(n);
    song.workOrder.assign(order, order + n);
    std::vector<int> orderIndex(n, -1);
    // Each entry must name an existing slot exactly once, so the n entries form a permutation of
    // the slots. orderIndex then holds each slot's position in the order.
    for (int k = 0; k < n; ++k) {
        if (order[k] >= n) fail(orderOffset + k, "work order entry " + std::to_string(k) + " names slot " +
                                                     std::to_string(order[k]) + ", but there are " + std::to_string(n) + " slots");
        if (orderIndex[order[k]] >= 0) fail(orderOffset + k, "work order names slot " + std::to_string(order[k]) + " twice");
        orderIndex[order[k]] = k;
    }
    if (order[n - 1] != 0) fail(orderOffset + n - 1, "work order ends with slot " + std::to_string(order[n - 1]) + ", not the Master");

    const int c = cursor.u8();
    need(cursor, 3 * static_cast<size_t>(c), "the connections");
    for (int k = 0; k < c; ++k) {
        const size_t offset = cursor.position();
        Connection connection;
        connection.source = cursor.u8();
        connection.target = cursor.u8();
        connection.amount = cursor.u8();
        const std::string where = "connection " + std::to_string(k);
        if (connection.source >= n) fail(offset, where + ": source slot " + std::to_string(connection.source) + " does not exist");
        if (connection.target >= n) fail(offset + 1, where + ": target slot " + std::to_string(connection.target) + " does not exist");
        // A source must come strictly before its target, which also refuses a slot that feeds
        // itself. With the order 2 1 0, slot 1 may feed slot 0 but not slot 2.
        if (orderIndex[connection.source] >= orderIndex[connection.target]) {
            fail(offset, where + ": slot " + std::to_string(connection.source) + " feeds slot " +
                             std::to_string(connection.target) + " but is not before it in the work order");
        }
        song.connections.push_back(connection);
    }

    // Slots without a block keep an empty optional. Kinds without code, and type bytes without a
    // layout, take no bytes from the image.
    song.blocks.resize(n);
    for (int slot = 0; slot < n; ++slot) {
        const MachineType type = song.machineTypes[slot];
        if (type == MachineType::Master) {
            need(cursor, 2, "the master block");
            const int rows = cursor.u16();
            need(cursor, 3 * static_cast<size_t>(rows), "the master columns");
            const size_t columnsOffset = cursor.position();
            const uint8_t* columns = cursor.take(3 * static_cast<size_t>(rows));
            song.masterVolume.assign(columns, columns + rows);
            song.masterTpb.assign(columns + rows, columns + 2 * rows);
            song.masterBpm.assign(columns + 2 * rows, columns + 3 * rows);
            // The tempo carries over from row to row: kNoValue keeps the previous value, starting
            // from the header's, and each row's resulting pair is checked. With a header of 120
            // bpm and 4 tpb, a row with tpb 255 and bpm 140 checks 140 × 4.
            int bpm = song.bpm, tpb = song.tpb;
            for (int k = 0; k < rows; ++k) {
                if (song.masterTpb[k] != kNoValue) tpb = song.masterTpb[k];
                if (song.masterBpm[k] != kNoValue) bpm = song.masterBpm[k];
                // The offset points at row k's byte in the ticks-per-beat column.
                checkTempo(columnsOffset + rows + k, bpm, tpb, "master row " + std::to_string(k));
            }
        } else if (hasMachineBlock(type)) {
            song.blocks[slot] = readMachineBlock(cursor, slot, type);
        }
    }
    // Trailing bytes are refused, so every byte of an image must belong to some field.
    if (cursor.remaining() != 0) {
        fail(cursor.position(), std::to_string(cursor.remaining()) + " bytes after the last machine block");
    }
    return song;
}

// Writes little-endian, the order that Cursor::u16 reads; only the low 16 bits of v are kept.
void put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Reads little-endian fields at fixed offsets from 0 to 18; write is its inverse.
CodecFormat CodecFormat::parse(const uint8_t* b) {
    auto u16 = [b](int at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
    auto u32 = [b](int at) {
        // The top byte is widened to uint32_t before the 24-bit shift, so that shift is done
        // unsigned.
        return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
    };
    CodecFormat f;
    f.formatTag = u16(0);
    f.channels = u16(2);
    f.samplesPerSecond = u32(4);
    f.averageBytesPerSecond = u32(8);
    f.blockAlign = u16(12);
    f.bitsPerSample = u16(14);
    f.extraSize = u16(16);
    f.samplesPerBlock = u16(18);
    return f;
}

void CodecFormat::write(uint8_t* b) const {
    auto u16 = [b](int at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto u32 = [b](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    u16(0, formatTag);
    u16(2, channels);
    u32(4, samplesPerSecond);
    u32(8, averageBytesPerSecond);
    u16(12, blockAlign);
    u16(14, bitsPerSample);
    u16(16, extraSize);
    u16(18, samplesPerBlock);
}

// True only for single-channel data in 65-byte blocks of 320 samples with a nonzero sample rate,
// the shape the decoded-size bound in readSampleRecords reckons with.
bool CodecFormat::isGsmWave() const {
    return formatTag == 49 && channels == 1 && blockAlign == 65 && samplesPerBlock == 320 && samplesPerSecond > 0;
}

// For example, "byte 6: tick count -1 is negative".
std::string ImageError::describe() const { return "byte " + std::to_string(offset) + ": " + message; }

// Catches only Failure, which every reader check throws; anything else thrown passes through.
std::variant<SongDescription, ImageError> readSongImage(std::span<const uint8_t> image) {
    try {
        return readImage(image);
    } catch (const Failure& failure) {
        return failure.error;
    }
}

// Writes the description and reads the result back, so the reader's rules apply exactly, with
// offsets into the image that would be written.
std::optional<ImageError> checkSongDescription(const SongDescription& song) {
    const std::vector<uint8_t> image = writeSongImage(song);
    auto result = readSongImage(image);
    if (auto* error = std::get_if<ImageError>(&result)) return *error;
    return std::nullopt;
}

// Writes the fields in the order readImage reads them, casting each count to the byte or 16-bit
// width of its field.
std::vector<uint8_t> writeSongImage(const SongDescription& song) {
    std::vector<uint8_t> out(song.magic.begin(), song.magic.end());
    size_t rowBytesTotal = 0;
    for (const auto& block : song.blocks) {
        if (block) rowBytesTotal += block->rows.size();
    }
    // Reserves room for every row byte plus 64 KiB for the header, the master columns and the
    // samples.
    out.reserve(rowBytesTotal + (64u << 10));
    out.push_back(static_cast<uint8_t>(song.bpm));
    out.push_back(static_cast<uint8_t>(song.tpb));
    put32(out, static_cast<uint32_t>(song.tickCount));
    out.push_back(static_cast<uint8_t>(song.machineTypes.size()));
    for (MachineType type : song.machineTypes) out.push_back(static_cast<uint8_t>(type));
    out.insert(out.end(), song.workOrder.begin(), song.workOrder.end());
    out.push_back(static_cast<uint8_t>(song.connections.size()));
    for (const Connection& c : song.connections) {
        out.push_back(c.source);
        out.push_back(c.target);
        out.push_back(c.amount);
    }
    for (size_t slot = 0; slot < song.machineTypes.size(); ++slot) {
        const MachineType type = song.machineTypes[slot];
        if (type == MachineType::Master) {
            // Only masterVolume's length is written as the row count, so masterTpb and masterBpm
            // must have the same length for the reader to find the columns where it expects them.
            put16(out, static_cast<unsigned>(song.masterVolume.size()));
            out.insert(out.end(), song.masterVolume.begin(), song.masterVolume.end());
            out.insert(out.end(), song.masterTpb.begin(), song.masterTpb.end());
            out.insert(out.end(), song.masterBpm.begin(), song.masterBpm.end());
            continue;
        }
        // Slots with no block write nothing, matching the reader, which reads nothing for kinds
        // without code.
        if (!hasMachineBlock(type) || slot >= song.blocks.size() || !song.blocks[slot]) continue;
        const MachineBlock& block = *song.blocks[slot];
        put16(out, static_cast<unsigned>(block.firstRow));
        put16(out, static_cast<unsigned>(block.lastRow));
        put16(out, static_cast<unsigned>(block.rowCount));
        out.push_back(static_cast<uint8_t>(block.tracks));
        if (type == MachineType::Sampler) {
            out.push_back(static_cast<uint8_t>(block.samples.size()));
            for (const SampleRecord& record : block.samples) {
                out.push_back(record.slot);
                put32(out, static_cast<uint32_t>(record.data.size()));
                put32(out, record.decodedSize);
                uint8_t format[CodecFormat::kBytes];
                record.codecFormat.write(format);
                out.insert(out.end(), format, format + CodecFormat::kBytes);
                out.insert(out.end(), record.data.begin(), record.data.end());
            }
        }
        const size_t bytesPerRow = static_cast<size_t>(rowBytes(type, block.tracks));
        const size_t rows = static_cast<size_t>(block.rowCount);
        // Column after column; bytes missing from the rows are "no change". Written in place:
        // a byte at a time through push_back made this the slowest part of compiling a song.
        const size_t start = out.size();
        // Short or missing rows leave their bytes at kNoValue; stored bytes beyond bytesPerRow ×
        // rowCount are dropped.
        out.resize(start + bytesPerRow * rows, kNoValue);
        // The pointer is taken after the resize, since the resize may move the buffer.
        uint8_t* columns = out.data() + start;
        const size_t stored = std::min(block.rows.size(), bytesPerRow * rows);
        const uint8_t* source = block.rows.data();
        for (size_t j = 0; j < bytesPerRow; ++j) {
            uint8_t* column = columns + j * rows;
            // Source byte at goes to column at mod bytesPerRow, row at / bytesPerRow. With 3 bytes
            // a row, 2 rows and 4 stored bytes, columns 1 and 2 get only row 0's byte, and row 1
            // keeps 255 in both.
            for (size_t at = j, i = 0; at < stored; at += bytesPerRow, ++i) column[i] = source[at];
        }
    }
    return out;
}
