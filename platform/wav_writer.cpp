// WAV output with checked writes: a failed create, write or patch is reported, never ignored.
#include "platform/wav_writer.h"

const std::array<uint8_t, 44> WavHeader = {
    'R', 'I', 'F', 'F', 0x24, 0x82, 0x14, 0x00,  // RIFF size placeholder 1,344,036
    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
    16, 0, 0, 0,                                  // format chunk size
    1, 0, 2, 0,                                   // PCM, 2 channels
    0x44, 0xAC, 0x00, 0x00,                       // 44,100 frames per second
    0x10, 0xB1, 0x02, 0x00,                       // 176,400 bytes per second
    4, 0, 16, 0,                                  // 4 bytes per frame, 16 bits per sample
    'd', 'a', 't', 'a', 0x00, 0x82, 0x14, 0x00,  // data size placeholder 1,344,000
};

bool WavWriter::open(const std::string& path) {
    totalFrames_ = 0;
    if (!file_.open(path)) return false;
    if (std::fwrite(WavHeader.data(), 1, WavHeader.size(), file_.stream()) != WavHeader.size()) {
        return file_.fail("cannot write");
    }
    return true;
}

bool WavWriter::write(const int16_t* samples, int frames) {
    totalFrames_ += static_cast<uint32_t>(frames);
    // The samples are little-endian on every platform this builds for.
    const size_t bytes = static_cast<size_t>(frames) * 4;
    if (std::fwrite(samples, 1, bytes, file_.stream()) != bytes) return file_.fail("cannot write");
    return true;
}

bool WavWriter::finish() {
    const uint32_t dataSize = totalFrames_ * 4u;
    const uint32_t riffSize = dataSize + 36u;
    std::FILE* stream = file_.stream();
    auto patch = [stream](long offset, uint32_t value) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        return std::fseek(stream, offset, SEEK_SET) == 0 && std::fwrite(bytes, 1, 4, stream) == 4;
    };
    if (!patch(40, dataSize) || !patch(4, riffSize)) return file_.fail("cannot write");
    return file_.commit();
}
