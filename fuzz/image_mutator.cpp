// Each change keeps the image's rules: a tempo product of at least 30 everywhere, a work order
// in which every source comes before its targets and the Master last, the row bytes of each
// block as its kind and track count give them, unique sample slots and decoded sizes that the
// compressed data can hold.
#include "fuzz/image_mutator.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "song/machine_kinds.h"

namespace {

// addMachine refuses a new slot once there are this many, so every slot number, the Master's 0
// included, fits the uint8_t entries of the work order and of connections.
constexpr int kMaxSlots = 255;                                           // counts are bytes
// Adding a connection, in addMachine and changeConnection, is skipped once the song holds this
// many; the other changes still apply.
constexpr int kMaxConnections = 255;
// The compressed size of one codec block, taken from the CodecFormat defaults; changeSample sizes
// fresh sample data in whole blocks of this many bytes.
constexpr size_t kGsmBlockBytes = CodecFormat{}.blockAlign;
// What one block decodes to, counted as two bytes per sample; multiplied by the block count, it
// gives the largest decodedSize that the data can hold.
constexpr uint32_t kGsmBlockDecodedBytes = CodecFormat{}.samplesPerBlock * 2u;

// Gives 0 .. n - 1, and 0 for n == 0, so that callers can pass an empty size without a modulo by
// zero.
int below(FuzzRandom& random, size_t n) { return n == 0 ? 0 : static_cast<int>(random() % n); }
// True about one time in n; always true for n of 1 or less, since below then gives 0.
bool oneIn(FuzzRandom& random, int n) { return below(random, static_cast<size_t>(n)) == 0; }

// Bytes that the machines treat specially turn up more often than at random: the edges, the
// no-value byte and note bytes (octave << 4 | semitone 1..12).
uint8_t interestingByte(FuzzRandom& random) {
    static constexpr uint8_t kEdges[] = {0, 1, 2, 16, 64, 127, 128, 200, 253, 254, 255};
    switch (below(random, 3)) {
        case 0: return kEdges[below(random, std::size(kEdges))];
        // An octave of 0..9 in the high nibble and a semitone of 1..12 in the low one: octave 3
        // and semitone 5 give 0x35, 53.
        case 1: return static_cast<uint8_t>(below(random, 10) << 4 | (1 + below(random, 12)));
        // Any byte: minstd_rand's value cut down to its low eight bits.
        default: return static_cast<uint8_t>(random());
    }
}

template <class T>
const T& pickFrom(const std::vector<T>& items, FuzzRandom& random) {
    // The vector must not be empty, since below gives 0 for a size of 0; every caller checks for
    // this first.
    return items[static_cast<size_t>(below(random, items.size()))];
}

// Slot 0, the Master, is never listed. Only slots whose optional block holds a value are listed,
// and with `accept` given, only those whose kind it accepts.
std::vector<int> slotsWithBlocks(const SongDescription& song, bool (*accept)(MachineType) = nullptr) {
    std::vector<int> slots;
    for (int slot = 1; slot < song.machineCount(); ++slot) {
        if (song.blocks[slot] && (accept == nullptr || accept(song.machineTypes[slot]))) slots.push_back(slot);
    }
    return slots;
}

// The slot must have a block; the width follows its kind and track count, so it must be read
// before either of them is changed.
int bytesPerRow(const SongDescription& song, int slot) { return rowBytes(song.machineTypes[slot], song.blocks[slot]->tracks); }

// Inverts the work order: index[slot] is the slot's position in it. It needs the order to hold
// each slot once. Order {1, 2, 0} gives index {2, 0, 1}.
std::vector<int> orderIndex(const SongDescription& song) {
    std::vector<int> index(song.workOrder.size());
    for (size_t k = 0; k < song.workOrder.size(); ++k) index[song.workOrder[k]] = static_cast<int>(k);
    return index;
}

// applyChange checks this after every change: each connection's source must come earlier in the
// work order than its target.
bool connectionsFollowOrder(const SongDescription& song) {
    const std::vector<int> index = orderIndex(song);
    return std::all_of(song.connections.begin(), song.connections.end(),
                       [&](const Connection& c) { return index[c.source] < index[c.target]; });
}

// Replays the master rows from the header tempo; a kNoValue byte keeps the value in force. It
// reads masterTpb at each index of masterBpm, so the columns must be the same length, as
// changeMasterRow keeps them.
bool tempoHolds(const SongDescription& song) {
    int bpm = song.bpm, tpb = song.tpb;
    if (bpm * tpb < kMinTempoProduct) return false;
    for (size_t k = 0; k < song.masterBpm.size(); ++k) {
        if (song.masterTpb[k] != kNoValue) tpb = song.masterTpb[k];
        if (song.masterBpm[k] != kNoValue) bpm = song.masterBpm[k];
        if (bpm * tpb < kMinTempoProduct) return false;
    }
    return true;
}

// Rows of `oldBytes` bytes become rows of `newBytes`: each keeps its leading bytes (the globals
// and the first tracks), and new bytes leave their parameters as they are.
void reshapeRows(MachineBlock& block, int oldBytes, int newBytes) {
    // The new buffer starts as kNoValue, so bytes past the old width read as no value. With rows
    // of 5 bytes becoming 8, bytes 5..7 of each row are kNoValue; with 8 becoming 5, the last 3 of
    // each row are dropped.
    std::vector<uint8_t> rows(static_cast<size_t>(block.rowCount) * newBytes, kNoValue);
    const int kept = std::min(oldBytes, newBytes);
    for (int i = 0; i < block.rowCount; ++i) {
        std::copy_n(block.rows.begin() + static_cast<std::ptrdiff_t>(i) * oldBytes, kept,
                    rows.begin() + static_cast<std::ptrdiff_t>(i) * newBytes);
    }
    block.rows = std::move(rows);
}

// New rows repeat earlier ones now and then, so that a pattern goes on.
void resizeRows(MachineBlock& block, int bytes, int rowCount, FuzzRandom& random) {
    const int oldCount = block.rowCount;
    // Shrinking only truncates and skips the loop, since i starts at oldCount. Growing fills the
    // new rows with kNoValue, and with no old rows they stay that way.
    block.rows.resize(static_cast<size_t>(rowCount) * bytes, kNoValue);
    for (int i = oldCount; i < rowCount && oldCount > 0; ++i) {
        if (oneIn(random, 2)) continue;
        // The source is one of the old rows, which the loop never writes, so each copy is of the
        // pattern as it was before.
        const auto from = block.rows.begin() + static_cast<std::ptrdiff_t>(below(random, static_cast<size_t>(oldCount))) * bytes;
        std::copy_n(from, bytes, block.rows.begin() + static_cast<std::ptrdiff_t>(i) * bytes);
    }
    block.rowCount = rowCount;
}

// One of four ways, each about a quarter of the time: 0..2, half the count, the count moved by
// -16..16 and clamped to 0..limit, or any value of 0..limit. Count 100 with below(33) giving 5
// becomes 89.
int newCount(int count, int limit, FuzzRandom& random) {
    switch (below(random, 4)) {
        case 0: return below(random, 3);
        case 1: return count / 2;
        case 2: return std::clamp(count + below(random, 33) - 16, 0, limit);
        default: return below(random, static_cast<size_t>(limit) + 1);
    }
}

bool changeTempo(SongDescription& song, FuzzRandom& random) {
    // Half the time bpm, half the time ticks per beat; the other header field stays as it is.
    int& field = oneIn(random, 2) ? song.bpm : song.tpb;
    field = 1 + below(random, 255);
    const int other = &field == &song.bpm ? song.tpb : song.bpm;
    // Ceiling division gives the smallest value that meets the minimum. With the other field at 4
    // and this one at 3, a minimum of 30 gives (30 + 3) / 4 = 8, and 8 × 4 = 32.
    if (field * other < kMinTempoProduct) field = (kMinTempoProduct + other - 1) / other;
    // False when the raised value no longer fits a byte; the field keeps that value all the same.
    return field <= 255;
}

bool changeTickCount(SongDescription& song, FuzzRandom& random) {
    song.tickCount = newCount(song.tickCount, 70000, random);
    return true;
}

bool changeMasterRow(SongDescription& song, FuzzRandom& random) {
    std::vector<uint8_t>* columns[] = {&song.masterVolume, &song.masterTpb, &song.masterBpm};
    // All three columns are resized together, so that they keep one length. New rows are kNoValue,
    // which sets no tempo, and the master row count can reach 4096.
    if (song.masterVolume.empty() || oneIn(random, 8)) {
        const size_t rows = static_cast<size_t>(newCount(static_cast<int>(song.masterVolume.size()), 4096, random));
        for (std::vector<uint8_t>* column : columns) column->resize(rows, kNoValue);
        return true;
    }
    std::vector<uint8_t>& column = *columns[below(random, 3)];
    uint8_t& byte = column[static_cast<size_t>(below(random, column.size()))];
    byte = interestingByte(random);
    // The new byte is taken back to kNoValue, which sets nothing, when it would bring bpm × tpb
    // below the minimum at some row. Only the bpm and tpb columns can fail this.
    if (!tempoHolds(song)) byte = kNoValue;
    return true;
}

bool changeRowBytes(SongDescription& song, FuzzRandom& random) {
    std::vector<int> slots;
    for (int slot : slotsWithBlocks(song)) {
        // Only blocks with at least one row and a nonzero width, so that below never picks from an
        // empty range.
        if (song.blocks[slot]->rowCount > 0 && bytesPerRow(song, slot) > 0) slots.push_back(slot);
    }
    if (slots.empty()) return false;
    const int slot = pickFrom(slots, random);
    MachineBlock& block = *song.blocks[slot];
    const int bytes = bytesPerRow(song, slot);
    const int column = below(random, static_cast<size_t>(bytes));
    const uint8_t value = interestingByte(random);
    // Now and then a run down the column: a held setting or a repeated note.
    const int run = oneIn(random, 3) ? 1 + below(random, 16) : 1;
    // The run starts on a random row, keeps to one column and stops at the last row: with 10 rows,
    // a start of 8 and a run of 5, only rows 8 and 9 change.
    for (int i = below(random, static_cast<size_t>(block.rowCount)), n = 0; i < block.rowCount && n < run; ++i, ++n) {
        block.rows[static_cast<size_t>(i) * bytes + column] = value;
    }
    return true;
}

bool changeRowCount(SongDescription& song, FuzzRandom& random) {
    const std::vector<int> slots = slotsWithBlocks(song);
    if (slots.empty()) return false;
    const int slot = pickFrom(slots, random);
    MachineBlock& block = *song.blocks[slot];
    resizeRows(block, bytesPerRow(song, slot), newCount(block.rowCount, 4096, random), random);
    return true;
}

bool changeWindow(SongDescription& song, FuzzRandom& random) {
    const std::vector<int> slots = slotsWithBlocks(song);
    if (slots.empty()) return false;
    MachineBlock& block = *song.blocks[pickFrom(slots, random)];
    int& edge = oneIn(random, 2) ? block.firstRow : block.lastRow;
    // A quarter of the time the edge is an extreme, 0 or 65535; otherwise a new count up to the
    // tick count, at least 1. cropSong leaves a lastRow of 65535 where it is.
    edge = oneIn(random, 4) ? (oneIn(random, 2) ? 0 : 65535) : newCount(edge, std::max(song.tickCount, 1), random);
    return true;
}

bool changeTracks(SongDescription& song, FuzzRandom& random) {
    const std::vector<int> slots = slotsWithBlocks(song, [](MachineType type) { return machineLayout(type)->takesTracks; });
    if (slots.empty()) return false;
    const int slot = pickFrom(slots, random);
    MachineBlock& block = *song.blocks[slot];
    // The old width is read while the old track count is still in place; the new width then
    // follows the new count of 0 .. kMaxTracks.
    const int oldBytes = bytesPerRow(song, slot);
    block.tracks = below(random, kMaxTracks + 1);
    reshapeRows(block, oldBytes, bytesPerRow(song, slot));
    return true;
}

// A fresh block for a kind: a few rows, mostly leaving the parameters alone.
MachineBlock newBlock(const SongDescription& song, MachineType type, FuzzRandom& random) {
    MachineBlock block;
    // 1..4 tracks for kinds whose layout takes tracks, 0..2 for the others.
    block.tracks = machineLayout(type)->takesTracks ? 1 + below(random, 4) : below(random, 3);
    block.lastRow = oneIn(random, 2) ? 65535 : song.tickCount;
    // 0..min(tickCount, 32) rows; about a quarter of the bytes are interesting bytes, the others
    // kNoValue.
    block.rowCount = below(random, static_cast<size_t>(std::min(song.tickCount, 32)) + 1);
    block.rows.resize(static_cast<size_t>(block.rowCount) * rowBytes(type, block.tracks), kNoValue);
    for (uint8_t& byte : block.rows) {
        if (oneIn(random, 4)) byte = interestingByte(random);
    }
    // A sampler borrows the records of another, if the song has one.
    for (int slot = 1; slot < song.machineCount() && type == MachineType::Sampler; ++slot) {
        if (song.machineTypes[slot] == MachineType::Sampler && song.blocks[slot]) {
            block.samples = song.blocks[slot]->samples;
            break;
        }
    }
    return block;
}

// Mostly kinds with code; sometimes one without, or a type byte past the table.
MachineType randomKind(FuzzRandom& random) {
    // About one time in 32, a type value of kMachineTypeCount .. 255, past the known kinds.
    if (oneIn(random, 32)) return static_cast<MachineType>(kMachineTypeCount + below(random, 256 - kMachineTypeCount));
    const bool withCode = !oneIn(random, 16);
    MachineType type;
    // Tries the types 1 .. kMachineTypeCount - 1 until one has a block, or lacks one, as withCode
    // asks; the loop ends only when the table has a kind of that sort.
    do type = static_cast<MachineType>(1 + below(random, kMachineTypeCount - 1));
    while (hasMachineBlock(type) != withCode);
    return type;
}

bool addMachine(SongDescription& song, FuzzRandom& random) {
    // The new slot takes the next number, after the last existing slot.
    const int slot = song.machineCount();
    if (slot >= kMaxSlots) return false;
    const MachineType type = randomKind(random);
    std::optional<MachineBlock> block;
    if (hasMachineBlock(type)) block = newBlock(song, type, random);
    song.machineTypes.push_back(type);
    song.blocks.push_back(std::move(block));
    // Anywhere before the Master, which stays last.
    const int position = below(random, song.workOrder.size());
    song.workOrder.insert(song.workOrder.begin() + position, static_cast<uint8_t>(slot));
    if (song.connections.size() < kMaxConnections) {
        // The target is drawn from the positions after the new slot, the Master's included. With
        // order {1, 2, 0} and slot 3 put in at position 1, giving {1, 3, 2, 0}, it is slot 2 or 0.
        const int target = song.workOrder[static_cast<size_t>(position + 1 + below(random, song.workOrder.size() - position - 1))];
        song.connections.push_back({static_cast<uint8_t>(slot), static_cast<uint8_t>(target), interestingByte(random)});
    }
    if (position > 0 && song.connections.size() < kMaxConnections && oneIn(random, 2)) {
        // A source is drawn from the positions before the new slot, so this connection also keeps
        // the order rule.
        const int source = song.workOrder[static_cast<size_t>(below(random, static_cast<size_t>(position)))];
        song.connections.push_back({static_cast<uint8_t>(source), static_cast<uint8_t>(slot), interestingByte(random)});
    }
    return true;
}

bool removeMachine(SongDescription& song, FuzzRandom& random) {
    if (song.machineCount() < 2) return false;
    // Slot 0, the Master, is never removed.
    const int slot = 1 + below(random, static_cast<size_t>(song.machineCount() - 1));
    // Slots above the removed one move down by one, to match the vectors erased below: after
    // removing slot 2, a connection 3→0 becomes 2→0.
    auto renumber = [slot](uint8_t s) { return static_cast<uint8_t>(s > slot ? s - 1 : s); };
    std::erase_if(song.connections, [slot](const Connection& c) { return c.source == slot || c.target == slot; });
    for (Connection& c : song.connections) {
        c.source = renumber(c.source);
        c.target = renumber(c.target);
    }
    // The work order loses the slot's entry and is renumbered, and the other slots keep their
    // relative order.
    std::erase(song.workOrder, static_cast<uint8_t>(slot));
    for (uint8_t& s : song.workOrder) s = renumber(s);
    song.machineTypes.erase(song.machineTypes.begin() + slot);
    song.blocks.erase(song.blocks.begin() + slot);
    return true;
}

bool changeKind(SongDescription& song, FuzzRandom& random) {
    if (song.machineCount() < 2) return false;
    const int slot = 1 + below(random, static_cast<size_t>(song.machineCount() - 1));
    const MachineType type = randomKind(random);
    std::optional<MachineBlock>& block = song.blocks[slot];
    if (!hasMachineBlock(type)) {
        block.reset();
    } else if (!block) {
        block = newBlock(song, type, random);
    } else {
        // Read before machineTypes[slot] is set at the end, so that it still gives the old kind's
        // width.
        const int oldBytes = bytesPerRow(song, slot);
        // Rows are reshaped to the new kind's width. Only kinds that take tracks have their count
        // capped at kMaxTracks, and only a Sampler keeps its sample records.
        if (machineLayout(type)->takesTracks) block->tracks = std::min(block->tracks, kMaxTracks);
        reshapeRows(*block, oldBytes, rowBytes(type, block->tracks));
        if (type != MachineType::Sampler) block->samples.clear();
    }
    song.machineTypes[slot] = type;
    return true;
}

bool changeConnection(SongDescription& song, FuzzRandom& random) {
    const std::vector<int> index = orderIndex(song);
    const int n = song.machineCount();
    if (song.connections.empty() || (oneIn(random, 3) && song.connections.size() < kMaxConnections)) {
        // Either slot may be the Master. The one earlier in the work order becomes the source; the
        // same slot twice gives false.
        const int a = below(random, static_cast<size_t>(n)), b = below(random, static_cast<size_t>(n));
        if (index[a] == index[b]) return false;
        const int source = index[a] < index[b] ? a : b, target = index[a] < index[b] ? b : a;
        song.connections.push_back({static_cast<uint8_t>(source), static_cast<uint8_t>(target), interestingByte(random)});
        return true;
    }
    const size_t k = static_cast<size_t>(below(random, song.connections.size()));
    Connection& c = song.connections[k];
    switch (below(random, 3)) {
        // After the erase, `c` is no longer used.
        case 0: song.connections.erase(song.connections.begin() + static_cast<std::ptrdiff_t>(k)); return true;
        case 1: c.amount = interestingByte(random); return true;
        default: {
            const int target = below(random, static_cast<size_t>(n));
            // The new target must come after the source in the work order, or nothing changes and
            // false is returned.
            if (index[c.source] >= index[target]) return false;
            c.target = static_cast<uint8_t>(target);
            return true;
        }
    }
}

// Moves a slot within the stretch of the order that its connections allow: after its last
// source, before its first target, and before the Master.
bool changeWorkOrder(SongDescription& song, FuzzRandom& random) {
    if (song.workOrder.size() < 3) return false;
    const std::vector<int> index = orderIndex(song);
    const int last = static_cast<int>(song.workOrder.size()) - 1;
    // Picked from 0 .. last - 1, so the Master, last in the order, never moves.
    const int from = below(random, static_cast<size_t>(last));
    const int slot = song.workOrder[static_cast<size_t>(from)];
    // highest starts at last - 1, so the slot stays before the Master; the loop then narrows the
    // range by the positions of its sources and its targets.
    int lowest = 0, highest = last - 1;
    for (const Connection& c : song.connections) {
        if (c.target == slot) lowest = std::max(lowest, index[c.source] + 1);
        if (c.source == slot) highest = std::min(highest, index[c.target] - 1);
    }
    // A valid order always has `from` between the bounds, so equal bounds leave no other place.
    if (lowest >= highest) return false;
    const int to = lowest + below(random, static_cast<size_t>(highest - lowest + 1));
    const auto order = song.workOrder.begin();
    // Only the entries between from and to shift, by one place, and none of them is a source or
    // target that set a bound. From 1 to 3 in {a, b, c, d, M}, this gives {a, c, d, b, M}.
    if (from < to) std::rotate(order + from, order + from + 1, order + to + 1);
    else std::rotate(order + to, order + from, order + from + 1);
    // A move onto its own place changes nothing and reports false.
    return to != from;
}

bool changeSample(SongDescription& song, FuzzRandom& random) {
    const std::vector<int> slots = slotsWithBlocks(song, [](MachineType type) { return type == MachineType::Sampler; });
    if (slots.empty()) return false;
    std::vector<SampleRecord>& records = song.blocks[pickFrom(slots, random)]->samples;
    if (records.empty() || (oneIn(random, 4) && records.size() < static_cast<size_t>(kMaxSamples))) {
        // A copy of an existing record or a default one. Empty data becomes 1..4 zeroed blocks,
        // and each byte is then kept or made random with even chance.
        SampleRecord record = records.empty() ? SampleRecord{} : pickFrom(records, random);
        record.slot = static_cast<uint8_t>(below(random, kMaxSamples));
        if (record.data.empty()) record.data.assign(kGsmBlockBytes * (1 + below(random, 4)), 0);
        for (uint8_t& byte : record.data) byte = oneIn(random, 2) ? byte : static_cast<uint8_t>(random());
        // The full capacity of whole blocks: 2 blocks give 2 × kGsmBlockDecodedBytes.
        record.decodedSize = static_cast<uint32_t>(record.data.size() / kGsmBlockBytes) * kGsmBlockDecodedBytes;
        records.push_back(std::move(record));
    } else {
        const size_t k = static_cast<size_t>(below(random, records.size()));
        SampleRecord& record = records[k];
        CodecFormat& format = record.codecFormat;
        switch (below(random, 8)) {
            // Returns before the fix-up below, which would read the erased record; removing a
            // record breaks neither rule.
            case 0: records.erase(records.begin() + static_cast<std::ptrdiff_t>(k)); return true;
            case 1: record.slot = static_cast<uint8_t>(below(random, kMaxSamples)); break;
            case 2: record.decodedSize = static_cast<uint32_t>(random()); break;
            // Half the time a whole number of blocks, 0 up to the current count; otherwise any
            // length from 0 to the current size.
            case 3: record.data.resize(oneIn(random, 2) ? kGsmBlockBytes * below(random, record.data.size() / kGsmBlockBytes + 1)
                                                         : static_cast<size_t>(below(random, record.data.size() + 1)));
                    break;
            case 4:
                if (!record.data.empty()) record.data[static_cast<size_t>(below(random, record.data.size()))] = interestingByte(random);
                break;
            // Half the time any 32-bit rate, otherwise a multiple of 8000 from 8000 to 48000.
            case 5: format.samplesPerSecond = oneIn(random, 2) ? static_cast<uint32_t>(random()) : 8000u * (1 + below(random, 6)); break;
            case 6: format.formatTag = oneIn(random, 2) ? 49 : interestingByte(random); break;
            default: {
                uint16_t* fields[] = {&format.channels, &format.blockAlign, &format.samplesPerBlock, &format.bitsPerSample,
                                      &format.extraSize};
                *fields[below(random, std::size(fields))] = interestingByte(random);
            }
        }
    }
    // Decoded sizes within what the data can hold; sample slots unique.
    std::vector<bool> used(kMaxSamples, false);
    for (SampleRecord& record : records) {
        // A partial block counts as a whole one: data of 1.5 blocks may decode to 2 blocks' bytes.
        const uint32_t capacity = static_cast<uint32_t>((record.data.size() + kGsmBlockBytes - 1) / kGsmBlockBytes) * kGsmBlockDecodedBytes;
        record.decodedSize = std::min(record.decodedSize, capacity);
        while (used[record.slot]) record.slot = static_cast<uint8_t>((record.slot + 1) % kMaxSamples);
        // Records are taken in order, so on a clash the earlier one keeps its slot and the later
        // one moves on to the next free one.
        used[record.slot] = true;
    }
    return true;
}

// A stretch of the song from tick `start`, at most `count` ticks: the rows move up, the windows
// with them, and the header takes the tempo in force at the start. The first ticks that the
// fuzzer renders are then those of any part of the piece, and the image is small.
bool cropSong(SongDescription& song, FuzzRandom& random) {
    // start is 0 .. tickCount - 1; count is 1..48, or 1..512 a quarter of the time.
    const size_t start = static_cast<size_t>(below(random, static_cast<size_t>(std::max(song.tickCount, 1))));
    const size_t count = static_cast<size_t>(1 + below(random, oneIn(random, 4) ? 512 : 48));
    // Replays the master rows before start into the header, so that it holds the tempo in force
    // there: a bpm byte of 120 at row 1 and a start of 3 give bpm 120.
    for (size_t k = 0; k < std::min(start, song.masterBpm.size()); ++k) {
        if (song.masterTpb[k] != kNoValue) song.tpb = song.masterTpb[k];
        if (song.masterBpm[k] != kNoValue) song.bpm = song.masterBpm[k];
    }
    for (std::vector<uint8_t>* column : {&song.masterVolume, &song.masterTpb, &song.masterBpm}) {
        // Each column loses its first start rows and keeps at most count; all three stay one
        // length.
        column->erase(column->begin(), column->begin() + static_cast<std::ptrdiff_t>(std::min(start, column->size())));
        column->resize(std::min(count, column->size()));
    }
    for (int slot : slotsWithBlocks(song)) {
        MachineBlock& block = *song.blocks[slot];
        const size_t bytes = static_cast<size_t>(bytesPerRow(song, slot));
        const size_t dropped = std::min(start, static_cast<size_t>(block.rowCount));
        block.rows.erase(block.rows.begin(), block.rows.begin() + static_cast<std::ptrdiff_t>(dropped * bytes));
        // dropped is at most rowCount, so the size_t subtraction cannot wrap.
        block.rowCount = static_cast<int>(std::min(count, static_cast<size_t>(block.rowCount) - dropped));
        block.rows.resize(static_cast<size_t>(block.rowCount) * bytes);
        const int shift = static_cast<int>(start);
        // Windows move up with the rows and stop at 0: a firstRow of 10 with start 4 becomes 6, a
        // lastRow of 2 becomes 0.
        block.firstRow = std::max(block.firstRow - shift, 0);
        if (block.lastRow != 65535) block.lastRow = std::max(block.lastRow - shift, 0);
    }
    // Worked out in int64_t and floored at 0, then capped at count: 100 ticks, start 90 and count
    // 48 give 10.
    song.tickCount = static_cast<int32_t>(std::min(count, static_cast<size_t>(std::max<int64_t>(song.tickCount - static_cast<int64_t>(start), 0))));
    return true;
}

}  // namespace

bool applyChange(SongChange change, SongDescription& song, FuzzRandom& random) {
    using Apply = bool (*)(SongDescription&, FuzzRandom&);
    // The entries must stay in the enum's order, since a SongChange value indexes the table
    // directly.
    static constexpr Apply kApply[kSongChangeCount] = {
        changeRowBytes, changeRowCount, changeWindow,  changeTracks,     changeTempo,     changeTickCount, changeMasterRow,
        addMachine,     removeMachine,  changeKind,    changeConnection, changeWorkOrder, changeSample,    cropSong,
    };
    // The order check runs only when the change reports success; a false from either leaves the
    // song as the change left it.
    return kApply[static_cast<int>(change)](song, random) && connectionsFollowOrder(song);
}

bool mutateSong(SongDescription& song, FuzzRandom& random) {
    // Picks 0..16: the 14 kinds once each, and the 3 extra values map to RowBytes, so it comes up
    // 4 times in 17.
    const int pick = below(random, kSongChangeCount + 3);
    return applyChange(pick < kSongChangeCount ? static_cast<SongChange>(pick) : SongChange::RowBytes, song, random);
}
