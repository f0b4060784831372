// The common base of every machine kind: parameter rows, the generic tick rule and work().
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/machine_kinds.h"

// A machine's own copy of its parameter rows, one fixed-size record per row.
// The image stores rows column-major (byte j of row i at j × rows + i); records are row-major.
class RowTable {
public:
    RowTable() = default;
    // Copies `rows` rows of `rowBytes` bytes out of column-major data into records of
    // `recordSize` bytes (recordSize ≥ rowBytes; the rest of each record stays 0).
    RowTable(const uint8_t* columnMajor, int rows, int rowBytes, int recordSize);

    const uint8_t* record(int row) const { return bytes_.data() + static_cast<size_t>(row) * recordSize_; }
    int rows() const { return rows_; }
    int recordSize() const { return recordSize_; }

private:
    std::vector<uint8_t> bytes_;
    int rows_ = 0;
    int recordSize_ = 0;
};

// Frequencies in Hz of the 255 note bytes (octave << 4 | semitone), stored as float32.
class NoteTable {
public:
    NoteTable();
    float operator[](int note) const { return frequencies_[note]; }

private:
    std::array<float, 255> frequencies_{};
};

class Machine {
public:
    virtual ~Machine() = default;

    // Applies the next parameter row; the default is the generic rule over every row byte.
    virtual void tick();

    // Renders or processes `frames` interleaved stereo frames of `block` in place.
    // Returns nonzero when the block holds output to send on.
    virtual int work(float* block, int frames, float gain) = 0;

    int rowIndex = 0;
    int rowCount = 0;

protected:
    Machine() = default;
    // Builds the row table and sizes currentRow to `recordSize` bytes, all 0.
    void buildRows(const uint8_t* columnMajor, int rows, int rowBytes, int recordSize);

    // The record of the next row, advancing rowIndex; nullptr once the rows are used up.
    const uint8_t* nextRow();

    // Generic rule: bytes [from, to) of `row` that are not kNoValue replace currentRow.
    void applyParameters(const uint8_t* row, int from, int to);

    RowTable rowTable;
    std::vector<uint8_t> currentRow;
    int rowBytesUsed = 0;
};
