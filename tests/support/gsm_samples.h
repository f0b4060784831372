// GSM-compressed sample records for sampler tests, encoded with libgsm's own encoder.
#pragma once

#include <cstdint>
#include <vector>

#include "song/song_image.h"

// The codec format of the shipped samples: GSM 6.10 wave packing, mono, 22,050 Hz.
CodecFormat gsmFormat(uint32_t rate = 22050);

// `blocks` 65-byte GSM wave blocks encoding a tone.
std::vector<uint8_t> encodeGsmTone(int blocks, double hz = 440.0, double rate = 22050.0);

// A record of sample slot `slot`: `blocks` blocks (640 samples each) of a tone.
SampleRecord gsmRecord(uint8_t slot, int blocks, double hz = 440.0);
