// A 2^20-entry table of random values in 0..1, read sequentially by every drum.
#pragma once

inline constexpr int kNoiseTableLength = 1 << 20;

// f32(randomNext() / 32,767.0): a value in 0..1.
float randomUnit();

// (Re)builds the table from 1,048,576 randomUnit() draws and sets the running index to 0.
void initNoiseTable();

// Advances the running index (wrapping), then returns that entry.
float noiseNext();

// Entry `index` of the table, for tests.
float noiseTableEntry(int index);
