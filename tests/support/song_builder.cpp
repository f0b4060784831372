/*
 * Assembles a SongDescription in memory, starting from a song with only the Master, and turns it
 * into image bytes or reads it back. Slots are appended to machineTypes and blocks together, so
 * one slot number indexes both. Connections and master rows are stored as given. build copies the
 * song and, unless workOrder was called, fills in the default order before writing the image.
 * description reads that image back and throws on an ImageError.
 */
#include "support/song_builder.h"

#include <stdexcept>
#include <variant>

SongBuilder::SongBuilder(int ticks, int bpm, int tpb) {
    song_.bpm = bpm;
    song_.tpb = tpb;
    song_.tickCount = ticks;
    song_.machineTypes = {MachineType::Master};
    // The Master's entry in blocks is a default-constructed element, which keeps blocks aligned
    // with machineTypes from slot 0.
    song_.blocks.resize(1);
    song_.masterVolume = {255};
    song_.masterTpb = {static_cast<uint8_t>(tpb)};
    song_.masterBpm = {static_cast<uint8_t>(bpm)};
}

int SongBuilder::addMachine(int type, Rows rows, int tracks, int firstRow, int lastRow) {
    return addMachine(static_cast<MachineType>(type), std::move(rows), tracks, firstRow, lastRow);
}

int SongBuilder::addMachine(MachineType type, Rows rows, int tracks, int firstRow, int lastRow) {
    MachineBlock block = machineBlock(rows, tracks);
    block.firstRow = firstRow;
    block.lastRow = lastRow;
    song_.machineTypes.push_back(type);
    song_.blocks.push_back(std::move(block));
    // The slot number is one less than machineCount() after the push.
    return song_.machineCount() - 1;
}

int SongBuilder::addSampler(std::vector<SampleRecord> samples, Rows rows, int tracks, int firstRow, int lastRow) {
    const int slot = addMachine(MachineType::Sampler, std::move(rows), tracks, firstRow, lastRow);
    // addMachine has already pushed the block, so blocks[slot] holds it when the samples are
    // stored.
    song_.blocks[slot]->samples = std::move(samples);
    return slot;
}

int SongBuilder::addEmptySlot(int type) {
    song_.machineTypes.push_back(static_cast<MachineType>(type));
    // A kind without code still gets a default block entry, so later slot numbers keep indexing
    // both vectors.
    song_.blocks.emplace_back();
    return song_.machineCount() - 1;
}

SongBuilder& SongBuilder::connect(int source, int target, int amount) {
    // Slots and amount are narrowed to uint8_t, so values above 255 wrap.
    song_.connections.push_back({static_cast<uint8_t>(source), static_cast<uint8_t>(target), static_cast<uint8_t>(amount)});
    return *this;
}

SongBuilder& SongBuilder::masterRows(std::vector<uint8_t> volume, std::vector<uint8_t> tpb, std::vector<uint8_t> bpm) {
    song_.masterVolume = std::move(volume);
    song_.masterTpb = std::move(tpb);
    song_.masterBpm = std::move(bpm);
    return *this;
}

SongBuilder& SongBuilder::workOrder(std::vector<uint8_t> order) {
    song_.workOrder = std::move(order);
    // Marks the order as given, so build keeps it as set even if machines are added afterwards.
    explicitOrder_ = true;
    return *this;
}

SongDescription SongBuilder::description() const {
    // Through the image and its reader, so the engine sees a song exactly as the player loads it.
    auto parsed = readSongImage(build());
    if (auto* error = std::get_if<ImageError>(&parsed)) throw std::runtime_error("test song: " + error->describe());
    return std::get<SongDescription>(std::move(parsed));
}

std::vector<uint8_t> SongBuilder::build() const {
    SongDescription song = song_;
    // Default order: slots 1 up to machineCount() - 1 in slot order, then the Master last, so two
    // machines give {1, 2, 0}.
    if (!explicitOrder_) {
        song.workOrder.clear();
        for (int slot = 1; slot < song.machineCount(); ++slot) song.workOrder.push_back(static_cast<uint8_t>(slot));
        song.workOrder.push_back(0);
    }
    return writeSongImage(song);
}

MachineBlock machineBlock(const Rows& rows, int tracks) {
    MachineBlock block;
    block.tracks = tracks;
    block.rowCount = static_cast<int>(rows.size());
    // Rows are concatenated row-major, and rowCount counts rows, not bytes: three 5-byte rows give
    // rowCount 3 and 15 bytes.
    for (const auto& r : rows) block.rows.insert(block.rows.end(), r.begin(), r.end());
    return block;
}

std::vector<uint8_t> emptyRow(int bytes) { return std::vector<uint8_t>(static_cast<size_t>(bytes), kNoValue); }

std::vector<uint8_t> row(int bytes, std::initializer_list<std::pair<int, int>> set) {
    std::vector<uint8_t> r = emptyRow(bytes);
    // Later pairs with the same index overwrite earlier ones, and each value is narrowed to a
    // byte.
    for (auto [index, value] : set) r[static_cast<size_t>(index)] = static_cast<uint8_t>(value);
    return r;
}

std::vector<uint8_t> withNotes(std::vector<uint8_t> globals, const std::vector<int>& notes) {
    // One byte is appended per note: 3 globals and notes {49, 50} give 5 bytes.
    for (int note : notes) globals.push_back(static_cast<uint8_t>(note));
    return globals;
}
