// Samples for qrb_sampler: WAV files read and encoded to GSM 6.10 in the wave packing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "song/song_image.h"

inline constexpr int kSampleRate = 22050;
inline constexpr size_t kMaxSampleFileBytes = 64u << 20;  // far beyond what a song carries

// The samples of a WAV file of 16-bit PCM, one channel, 22,050 frames per second, given as its
// bytes. On failure the string says what the file holds instead.
std::variant<std::vector<int16_t>, std::string> parseSampleWav(std::span<const uint8_t> bytes);

// Encodes PCM into 65-byte blocks of 320 samples (the last block padded with silence) and
// fills the record's data, decoded size (640 bytes per block) and codec format.
SampleRecord encodeGsmSample(std::span<const int16_t> samples, uint8_t slot);

// A minimal WAV file of 16-bit mono PCM (for tests and tools that write samples).
std::vector<uint8_t> makePcmWav(std::span<const int16_t> samples, int rate);
