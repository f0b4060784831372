// GSM 6.10 decoding of the wave packing (format tag 49): 65-byte blocks holding two frames,
// 320 samples each, decoded to signed 16-bit mono PCM at the record's own rate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "song/song_image.h"

inline constexpr size_t kGsmBlockBytes = 65;
inline constexpr size_t kGsmSamplesPerBlock = 320;

// The most samples that `compressedBytes` bytes can decode to: one block of 320 per whole
// 65 bytes (a trailing partial block decodes to nothing).
size_t gsmWaveCapacity(size_t compressedBytes);

// Decodes the whole blocks of `data` into `out`, writing at most `capacity` samples, and
// returns the number of samples written. Returns 0 and writes nothing when `format` is not
// the GSM wave packing or the decoder cannot be set up or refuses a frame.
size_t decodeGsmWave(const CodecFormat& format, const uint8_t* data, size_t size, int16_t* out, size_t capacity);
