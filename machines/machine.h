// The common base of every machine kind: parameter rows, the generic tick rule and work().
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "song/machine_kinds.h"

struct MachineBlock;
class NoiseStream;
class RandomGenerator;

// A machine's parameter rows, one fixed-size record per row. Built once from the song and
// shared, unchanged, by every copy of the machine.
class RowTable {
public:
    RowTable() = default;
    // Copies `rows` rows of `rowBytes` bytes (row-major) into records of `recordSize` bytes
    // (recordSize ≥ rowBytes; the rest of each record stays 0).
    RowTable(const uint8_t* rowMajor, int rows, int rowBytes, int recordSize);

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

    // A copy of the machine's whole playing state (voices, envelopes, phases, delay lines);
    // the rows and decoded samples are shared. A copy rendered on sounds as the original would.
    virtual std::unique_ptr<Machine> clone() const = 0;

    // A copy to keep rather than to render: the whole playing state but what can no longer be
    // heard (a glitch's stale capture). clone() of it makes the machine whole again, and that
    // copy sounds as the original would.
    virtual std::unique_ptr<Machine> keepsake() const { return clone(); }

    // Roughly what a copy of the machine takes in memory (its shared rows and samples aside).
    virtual size_t stateBytes() const { return sizeof(*this) + currentRow.size(); }

    // The streams a machine draws from while it renders. Every machine of an engine that reads
    // one reads it in work order, so the engine keeps those machines together, in order, on
    // one thread. The engine hands its own streams over after creating or copying a machine.
    // The engine's noise stream (the drums' noise table reader):
    virtual bool readsNoiseStream() const { return false; }
    virtual void attachNoise(NoiseStream& /*noise*/) {}
    // The engine's random generator (noise oscillators); a machine that none of its rows sets
    // to draw from it says false:
    virtual bool drawsRandomNumbers() const { return false; }
    virtual void attachRandom(RandomGenerator& /*random*/) {}

    // Takes over what the song fixes (rows, decoded samples) from a machine of the same kind
    // built from another version of the song, keeping this machine's playing state: an edited
    // song plays on from a state reached with the old one.
    virtual void adoptSongData(const Machine& fresh);

    // Overwrites this machine's playing state with that of `other`, a machine of the same
    // kind (a clone of this one), without allocating: the engine's render pipeline keeps a
    // copy of the machines it renders ahead and goes back to it. False where the kind cannot.
    virtual bool copyStateFrom(const Machine& /*other*/) { return false; }

    int rowIndex = 0;
    int rowCount = 0;

protected:
    Machine() = default;
    Machine(const Machine&) = default;
    Machine& operator=(const Machine&) = default;

    // Builds the row table from a block's row-major rows and sizes currentRow to
    // `recordSize` bytes, all 0.
    void buildRows(const MachineBlock& block, int rowBytes, int recordSize);

    // The record of the next row, advancing rowIndex; nullptr once the rows are used up.
    const uint8_t* nextRow();

    // Generic rule: bytes [from, to) of `row` that are not kNoValue replace currentRow.
    void applyParameters(const uint8_t* row, int from, int to);

    std::shared_ptr<const RowTable> rowTable;
    std::vector<uint8_t> currentRow;
    int rowBytesUsed = 0;

private:
    int ticksSeen_ = 0;  // calls of nextRow, rows or none: where another version's rows go on
};

// The base of a concrete kind: copying is the kind's own copy constructor.
template <class Kind, class Base = Machine>
class MachineKind : public Base {
public:
    std::unique_ptr<Machine> clone() const override { return std::make_unique<Kind>(static_cast<const Kind&>(*this)); }
    // The kind's own copy assignment, where it has one; vectors of equal size copy in place.
    bool copyStateFrom(const Machine& other) override {
        if constexpr (std::is_copy_assignable_v<Kind>) {
            static_cast<Kind&>(*this) = static_cast<const Kind&>(other);
            return true;
        } else {
            return false;
        }
    }

protected:
    using Base::Base;
};
