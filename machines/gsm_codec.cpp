// GSM 6.10 wave decoding on libgsm in its WAV49 mode.
#include "machines/gsm_codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <gsm/gsm.h>

namespace {

// A block holds a 33-byte frame and a 32-byte frame that share the nibble between them;
// the decoder keeps that nibble and its filter memory from call to call, so one handle
// must see the whole stream in order.
constexpr size_t kFirstFrameBytes = 33;
constexpr size_t kSamplesPerFrame = 160;

struct GsmDeleter {
    void operator()(gsm_state* handle) const { gsm_destroy(handle); }
};
using GsmHandle = std::unique_ptr<gsm_state, GsmDeleter>;

}  // namespace

size_t gsmWaveCapacity(size_t compressedBytes) { return compressedBytes / kGsmBlockBytes * kGsmSamplesPerBlock; }

size_t decodeGsmWave(const CodecFormat& format, const uint8_t* data, size_t size, int16_t* out, size_t capacity) {
    if (!format.isGsmWave() || data == nullptr || out == nullptr) return 0;
    const size_t blocks = size / kGsmBlockBytes;
    if (blocks == 0 || capacity == 0) return 0;

    GsmHandle handle(gsm_create());
    if (!handle) return 0;
    int wav49 = 1;
    if (gsm_option(handle.get(), GSM_OPT_WAV49, &wav49) < 0) return 0;

    // Everything is decoded into scratch first: a refused frame leaves the output untouched.
    std::vector<int16_t> decoded(blocks * kGsmSamplesPerBlock);
    std::array<gsm_byte, kGsmBlockBytes> block{};
    for (size_t b = 0; b < blocks; ++b) {
        std::memcpy(block.data(), data + b * kGsmBlockBytes, kGsmBlockBytes);
        gsm_signal* samples = decoded.data() + b * kGsmSamplesPerBlock;
        if (gsm_decode(handle.get(), block.data(), samples) != 0) return 0;
        if (gsm_decode(handle.get(), block.data() + kFirstFrameBytes, samples + kSamplesPerFrame) != 0) return 0;
    }
    const size_t count = std::min(capacity, decoded.size());
    std::copy_n(decoded.begin(), count, out);
    return count;
}
