/*
 * Parses RIFF/WAVE bytes by walking the chunks from offset 12. A fmt chunk fills the format
 * fields, and the first data chunk ends the walk, returning the contents only if a fmt chunk came
 * before it. The sample helpers copy the data bytes in host byte order.
 */
#include "support/wav_files.h"

#include <cstring>
#include <string>

namespace {
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
int le16(const uint8_t* p) { return p[0] | p[1] << 8; }
}  // namespace

std::optional<WavContents> parseWav(const std::vector<uint8_t>& file) {
    // Twelve bytes hold "RIFF", the RIFF size and "WAVE".
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0) return std::nullopt;
    WavContents wav;
    wav.riffSize = le32(file.data() + 4);
    bool format = false;
    for (size_t at = 12; at + 8 <= file.size();) {
        const std::string id(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4);
        const uint32_t size = le32(file.data() + at + 4);
        const uint8_t* body = file.data() + at + 8;
        if (id == "fmt " && size >= 16 && at + 8 + 16 <= file.size()) {
            wav.formatTag = le16(body);
            wav.channels = le16(body + 2);
            wav.rate = static_cast<int>(le32(body + 4));
            wav.bitsPerSample = le16(body + 14);
            format = true;
        } else if (id == "data") {
            wav.dataSize = size;
            // The copy stops at the end of the file, so data can be shorter than the dataSize the
            // header gives.
            const size_t available = std::min<size_t>(size, file.size() - at - 8);
            wav.data.assign(body, body + available);
            return format ? std::optional(wav) : std::nullopt;
        }
        // Chunks are padded to even length: a 3-byte chunk advances 8 + 3 + 1 = 12 bytes.
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

std::vector<int16_t> pcm16Samples(const WavContents& wav) {
    // Division drops a trailing odd byte.
    std::vector<int16_t> samples(wav.data.size() / 2);
    std::memcpy(samples.data(), wav.data.data(), samples.size() * 2);
    return samples;
}

std::vector<float> floatSamples(const WavContents& wav) {
    std::vector<float> samples(wav.data.size() / 4);
    std::memcpy(samples.data(), wav.data.data(), samples.size() * 4);
    return samples;
}
