// WAV files read through libsndfile from bytes in memory, and GSM 6.10 encoding through libgsm.
#include "tools/songtool/language/sample_encoding.h"

extern "C" {
#include <gsm/gsm.h>
}
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

// One block holds 320 samples in 65 bytes, as two GSM frames of 160 samples each.
constexpr size_t kBlockBytes = 65;
constexpr size_t kBlockSamples = 320;
constexpr size_t kFrameSamples = 160;

// The bytes of a file as libsndfile's virtual I/O reads them.
class MemoryFile {
public:
    // The span does not own the bytes, so they must outlive the open SNDFILE that reads through
    // this object.
    explicit MemoryFile(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Each callback casts libsndfile's user pointer back to the MemoryFile given to
    // sf_open_virtual. Write reports 0 bytes, since the file is only read.
    static SF_VIRTUAL_IO io() {
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void* self) { return static_cast<sf_count_t>(file(self).bytes_.size()); };
        io.seek = [](sf_count_t offset, int whence, void* self) { return file(self).seek(offset, whence); };
        io.read = [](void* out, sf_count_t count, void* self) { return file(self).read(out, count); };
        io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
        io.tell = [](void* self) { return file(self).position_; };
        return io;
    }

private:
    static MemoryFile& file(void* self) { return *static_cast<MemoryFile*>(self); }

    sf_count_t seek(sf_count_t offset, int whence) {
        const sf_count_t size = static_cast<sf_count_t>(bytes_.size());
        const sf_count_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? size : 0;
        // Refuses any target outside 0..size and leaves the position unchanged. With size 100,
        // SEEK_END with −10 gives 90, and with 1 gives −1.
        if (offset < -base || offset > size - base) return -1;
        position_ = base + offset;
        return position_;
    }

    sf_count_t read(void* out, sf_count_t count) {
        const sf_count_t available = static_cast<sf_count_t>(bytes_.size()) - position_;
        // Reads past the end return fewer bytes, or 0 at the end; a negative count copies nothing.
        const sf_count_t taken = std::clamp<sf_count_t>(count, 0, available);
        std::memcpy(out, bytes_.data() + position_, static_cast<size_t>(taken));
        position_ += taken;
        return taken;
    }

    std::span<const uint8_t> bytes_;
    sf_count_t position_ = 0;
};

// Lets unique_ptr close the file on every return path of parseSampleWav.
struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// libsndfile's name of a major format or an encoding, such as "AIFF (Apple/SGI)" or "32 bit float".
std::string formatName(int format) {
    SF_FORMAT_INFO info{format, nullptr, nullptr};
    // This is a format query with no open file; when libsndfile has no name for the format, the
    // number is used.
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
        return "format " + std::to_string(format);
    }
    return info.name;
}

// The bits of a PCM encoding; 0 for any other encoding.
int pcmBits(int encoding) {
    switch (encoding) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 0;
    }
}

// The size that the file's data chunk declares, when libsndfile read one.
std::optional<size_t> declaredDataBytes(SNDFILE* file) {
    SF_CHUNK_INFO wanted{};
    std::memcpy(wanted.id, "data", 4);
    wanted.id_size = 4;
    // Returns nullopt when no data chunk is found or its size cannot be read; the truncation check
    // then rests on the frame count alone.
    SF_CHUNK_ITERATOR* chunk = sf_get_chunk_iterator(file, &wanted);
    if (chunk == nullptr) return std::nullopt;
    SF_CHUNK_INFO found{};
    if (sf_get_chunk_size(chunk, &found) != SF_ERR_NO_ERROR) return std::nullopt;
    return found.datalen;
}

// libsndfile's sentence as a clause: "Format not recognised." -> "format not recognised".
std::string asClause(std::string sentence) {
    while (!sentence.empty() && (sentence.back() == '.' || sentence.back() == ' ')) sentence.pop_back();
    // The first letter is lowered only when the second is not a capital, so a sentence starting
    // with an acronym such as "WAV" keeps it.
    if (!sentence.empty() && sentence[0] >= 'A' && sentence[0] <= 'Z' && !(sentence.size() > 1 && sentence[1] >= 'A' && sentence[1] <= 'Z')) {
        sentence[0] = static_cast<char>(sentence[0] - 'A' + 'a');
    }
    return sentence;
}

}  // namespace

std::variant<std::vector<int16_t>, std::string> parseSampleWav(std::span<const uint8_t> bytes) {
    // The limit is checked before libsndfile sees any bytes.
    if (bytes.size() > kMaxSampleFileBytes) return std::string("larger than 64 MiB");
    MemoryFile memory(bytes);
    SF_VIRTUAL_IO io = MemoryFile::io();
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_virtual(&io, SFM_READ, &info, &memory));
    if (!file) {
        // With a null file, sf_error reports the error of the failed open.
        if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT) return std::string("not a WAV file (no sound file format recognised)");
        return "a broken sound file: " + asClause(sf_strerror(nullptr));
    }

    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    // Both plain WAV and WAVE_FORMAT_EXTENSIBLE are accepted.
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
        return "a file of " + formatName(major) + ", not WAV; samples must be WAV files of 16-bit PCM, mono, 22,050 frames per second";
    }
    std::string problem;
    // Every mismatch goes into one message: a 24-bit stereo file at 44,100 gives "24-bit, 2
    // channels, 44100 frames per second; …".
    const auto add = [&problem](const std::string& part) { problem += (problem.empty() ? "" : ", ") + part; };
    if (pcmBits(encoding) == 0) {
        add(formatName(encoding) + " (not PCM)");
    } else if (pcmBits(encoding) != 16) {
        add(std::to_string(pcmBits(encoding)) + "-bit");
    }
    if (info.channels != 1) add(std::to_string(info.channels) + " channels");
    if (info.samplerate != kSampleRate) add(std::to_string(info.samplerate) + " frames per second");
    if (!problem.empty()) return problem + "; samples must be 16-bit PCM, mono, 22,050 frames per second";

    // A negative frame count gives an empty buffer rather than a huge size.
    std::vector<int16_t> samples(static_cast<size_t>(std::max<sf_count_t>(info.frames, 0)));
    const sf_count_t read = sf_readf_short(file.get(), samples.data(), static_cast<sf_count_t>(samples.size()));
    const auto declared = declaredDataBytes(file.get());
    // A short read, or a data chunk declaring more than two bytes a frame, counts as truncation.
    // For example, 400 frames with 1000 declared bytes is more than 800, so it fails.
    if (read != static_cast<sf_count_t>(samples.size()) || (declared && *declared > samples.size() * 2)) {
        return std::string("the data chunk is cut short (file truncated)");
    }
    return samples;
}

SampleRecord encodeGsmSample(std::span<const int16_t> samples, uint8_t slot) {
    SampleRecord record;
    record.slot = slot;
    // Rounds up: 1000 samples make 4 blocks, 260 bytes of data and a decodedSize of 2560. No
    // samples give no blocks and empty data.
    const size_t blocks = (samples.size() + kBlockSamples - 1) / kBlockSamples;
    record.data.resize(blocks * kBlockBytes);
    record.decodedSize = static_cast<uint32_t>(blocks * kBlockSamples * 2);
    // One handle serves every block, so the encoder state runs on from block to block.
    gsm handle = gsm_create();
    int wave = 1;
    gsm_option(handle, GSM_OPT_WAV49, &wave);
    std::array<gsm_signal, kBlockSamples> block{};
    for (size_t b = 0; b < blocks; ++b) {
        // Cleared on each pass so that the short last block is padded with silence and not with
        // the previous block's samples.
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

// Writes a 44-byte RIFF header, then the samples. The values are little-endian: RIFF size 36 plus
// the data, an fmt chunk of 16 bytes, tag 1 (PCM), one channel, the rate, rate × 2 bytes a second,
// block align 2 and 16 bits. At 22,050 frames per second that is 44,100 bytes a second.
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
