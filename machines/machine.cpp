// Row tables, the note table and the generic tick rule.
#include "machines/machine.h"

#include <algorithm>
#include <cmath>

#include "dsp/float32.h"
#include "song/song_image.h"

// bytes_ starts all zero and each row copies only rowBytes bytes, so the padding at the end of
// every record stays 0.
RowTable::RowTable(const uint8_t* rowMajor, int rows, int rowBytes, int recordSize)
    : bytes_(static_cast<size_t>(rows) * recordSize, 0), rows_(rows), recordSize_(recordSize) {
    for (int i = 0; i < rows; ++i) {
        const uint8_t* from = rowMajor + static_cast<size_t>(i) * rowBytes;
        std::copy(from, from + rowBytes, bytes_.begin() + static_cast<ptrdiff_t>(i) * recordSize);
    }
}

NoteTable::NoteTable() {
    // C of octave 0 is 16.3516 Hz; each note byte is 12 × octave + semitone − 1 semitones above it.
    for (int i = 0; i < 255; ++i) {
        // Note byte 0x45 (octave 4, semitone 5) gives 4 × 12 + 5 − 1 = 52 semitones. That is
        // 2^(52/12) × 16.3516 ≈ 329.6 Hz, rounded to float32 at each step.
        const int semitones = (i >> 4) * 12 + (i & 15) - 1;
        const float x = f32(semitones / 12.0);
        const float p = f32(std::pow(2.0, static_cast<double>(x)));
        frequencies_[i] = f32(static_cast<double>(p) * 16.3516);
    }
}

void Machine::buildRows(const MachineBlock& block, int rowBytes, int recordSize) {
    rowTable = std::make_shared<const RowTable>(block.rows.data(), block.rowCount, rowBytes, recordSize);
    rowCount = block.rowCount;
    rowIndex = 0;
    rowBytesUsed = rowBytes;
    currentRow.assign(recordSize, 0);
}

void Machine::adoptSongData(const Machine& fresh) {
    rowTable = fresh.rowTable;
    rowCount = fresh.rowCount;
    // The fresh machine's row index is ignored. Rows resume where this machine's own tick count
    // has reached, capped at the new row count.
    rowIndex = std::min(ticksSeen_, rowCount);
}

const uint8_t* Machine::nextRow() {
    // The tick is counted before the end check, so ticks past the last row still move the point
    // where a longer version's rows resume.
    ++ticksSeen_;
    if (rowIndex >= rowCount) return nullptr;
    return rowTable->record(rowIndex++);
}

void Machine::applyParameters(const uint8_t* row, int from, int to) {
    for (int j = from; j < to; ++j) {
        if (row[j] != kNoValue) currentRow[j] = row[j];
    }
}

void Machine::tick() {
    const uint8_t* row = nextRow();
    if (row != nullptr) applyParameters(row, 0, rowBytesUsed);
}
