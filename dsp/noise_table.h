// A 2^20-entry table of random values in 0..1, read sequentially by every drum.
#pragma once

inline constexpr int kNoiseTableLength = 1 << 20;

// f32(randomNext() / 32,767.0): a value in 0..1.
float randomUnit();

// (Re)builds the table from 1,048,576 randomUnit() draws and puts the default stream back to
// its start.
void initNoiseTable();

// A reader of the table: every drum of one engine reads the same stream, one value after
// another, so the stream belongs to the engine and is copied with it.
class NoiseStream {
public:
    // Advances the running index (wrapping), then returns that entry.
    float next();

private:
    int index_ = 0;
};

// The process's own stream, for machines that no engine has given one.
NoiseStream& defaultNoiseStream();

// defaultNoiseStream().next().
float noiseNext();

// Entry `index` of the table, for tests.
float noiseTableEntry(int index);
