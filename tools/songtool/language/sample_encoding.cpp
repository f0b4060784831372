// WAV parsing with every read bounds-checked, and GSM 6.10 encoding through libgsm.
#include "tools/songtool/language/sample_encoding.h"

extern "C" {
#include <gsm/gsm.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr size_t kMaxWavBytes = 64u << 20;   // far beyond what a song carries
constexpr size_t kBlockBytes = 65;
constexpr size_t kBlockSamples = 320;
constexpr size_t kFrameSamples = 160;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::variant<std::vector<int16_t>, std::string> parseSampleWav(std::span<const uint8_t> bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::string("not a WAV file (no RIFF/WAVE header)");
    }
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + at;
        const size_t size = le32(chunk + 4);
        const size_t available = bytes.size() - at - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > available) return std::string("broken format chunk");
            const uint16_t tag = le16(chunk + 8);
            const uint16_t channels = le16(chunk + 10);
            const uint32_t rate = le32(chunk + 12);
            const uint16_t bits = le16(chunk + 22);
            // 0xFFFE (extensible) with a PCM sub-format is plain PCM too.
            const bool pcm = tag == 1 || (tag == 0xFFFE && size >= 26 && le16(chunk + 8 + 24) == 1);
            std::string problem;
            if (!pcm) problem += "format tag " + std::to_string(tag) + " (not PCM)";
            if (pcm && bits != 16) problem += std::to_string(bits) + "-bit";
            if (channels != 1) problem += std::string(problem.empty() ? "" : ", ") + std::to_string(channels) + " channels";
            if (rate != kSampleRate) problem += std::string(problem.empty() ? "" : ", ") + std::to_string(rate) + " frames per second";
            if (!problem.empty()) return problem + "; samples must be 16-bit PCM, mono, 22,050 frames per second";
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return std::string("the data chunk comes before the format chunk");
            if (size > available) return std::string("the data chunk is cut short (file truncated)");
            std::vector<int16_t> samples(size / 2);
            for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(le16(chunk + 8 + 2 * i));
            return samples;
        }
        if (size > available) break;
        at += 8 + size + (size & 1);
    }
    return std::string(haveFormat ? "no data chunk" : "no format chunk");
}

std::variant<std::vector<int16_t>, std::string> readSampleWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string("cannot open: ") + std::strerror(errno);
    in.seekg(0, std::ios::end);
    const auto size = static_cast<size_t>(in.tellg());
    if (size > kMaxWavBytes) return std::string("larger than 64 MiB");
    in.seekg(0);
    std::vector<uint8_t> bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (!in) return std::string("cannot read the file");
    return parseSampleWav(bytes);
}

SampleRecord encodeGsmSample(std::span<const int16_t> samples, uint8_t slot) {
    SampleRecord record;
    record.slot = slot;
    const size_t blocks = (samples.size() + kBlockSamples - 1) / kBlockSamples;
    record.data.resize(blocks * kBlockBytes);
    record.decodedSize = static_cast<uint32_t>(blocks * kBlockSamples * 2);
    gsm handle = gsm_create();
    int wave = 1;
    gsm_option(handle, GSM_OPT_WAV49, &wave);
    std::array<gsm_signal, kBlockSamples> block{};
    for (size_t b = 0; b < blocks; ++b) {
        block.fill(0);
        const size_t first = b * kBlockSamples;
        const size_t count = std::min(kBlockSamples, samples.size() - first);
        std::copy_n(samples.data() + first, count, block.begin());
        // The wave packing writes the first frame of a block in 32 bytes and half a byte,
        // the second in the 33 bytes from offset 32 on.
        uint8_t* out = record.data.data() + b * kBlockBytes;
        gsm_encode(handle, block.data(), out);
        gsm_encode(handle, block.data() + kFrameSamples, out + 32);
    }
    gsm_destroy(handle);
    return record;
}

std::vector<uint8_t> makePcmWav(std::span<const int16_t> samples, int rate) {
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put(36 + dataBytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(static_cast<uint32_t>(rate), 4);
    put(static_cast<uint32_t>(rate) * 2, 4);
    put(2, 2);
    put(16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(dataBytes, 4);
    for (int16_t s : samples) put(static_cast<uint16_t>(s), 2);
    return out;
}
