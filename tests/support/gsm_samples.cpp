/*
 * Builds GSM-compressed sample records for tests with libgsm. A sine tone of continuous phase is
 * cut into 160-sample frames. Each pair of frames is encoded into one 65-byte WAV49 block, and the
 * record's decodedSize is set to 640 per block.
 */
#include "support/gsm_samples.h"

#include <gsm/gsm.h>

#include <array>
#include <cmath>
#include <numbers>

CodecFormat gsmFormat(uint32_t rate) {
    CodecFormat format;
    format.samplesPerSecond = rate;
    return format;
}

std::vector<uint8_t> encodeGsmTone(int blocks, double hz, double rate) {
    gsm handle = gsm_create();
    int one = 1;
    // In WAV49 mode one handle packs frames in pairs. Frames must be encoded in order, two per
    // block.
    gsm_option(handle, GSM_OPT_WAV49, &one);
    std::vector<uint8_t> data(static_cast<size_t>(blocks) * 65);
    std::array<gsm_signal, 160> frame{};
    int n = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int half = 0; half < 2; ++half) {
            for (auto& s : frame) {
                // n runs on across frames and blocks, so the tone's phase never jumps. The
                // amplitude of 12000 stays well inside the 16-bit range.
                s = static_cast<gsm_signal>(std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * hz * n / rate)));
                ++n;
            }
            // The second frame starts in the nibble that the first one leaves free in byte 32.
            gsm_encode(handle, frame.data(), data.data() + b * 65 + half * 32);
        }
    }
    gsm_destroy(handle);
    return data;
}

SampleRecord gsmRecord(uint8_t slot, int blocks, double hz) {
    SampleRecord record;
    record.slot = slot;
    record.data = encodeGsmTone(blocks, hz);
    record.decodedSize = static_cast<uint32_t>(blocks) * 640;
    record.codecFormat = gsmFormat();
    return record;
}
