// Reading WAV files in tests: the format chunk and the data, whatever other chunks there are.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct WavContents {
    int formatTag = 0;        // 1 PCM, 3 IEEE float
    int channels = 0;
    int rate = 0;
    int bitsPerSample = 0;
    uint32_t riffSize = 0;
    uint32_t dataSize = 0;    // as the header gives it
    std::vector<uint8_t> data;
};

// Nothing when the bytes are not a RIFF/WAVE file with a format and a data chunk.
std::optional<WavContents> parseWav(const std::vector<uint8_t>& file);

std::vector<int16_t> pcm16Samples(const WavContents& wav);
std::vector<float> floatSamples(const WavContents& wav);
