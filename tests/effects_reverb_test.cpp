// qrb_reverb: the comb delays, the channel swap of the odd combs, the NaN guard, the tail.
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "machines/qrb_reverb.h"
#include "support/machines.h"
#include "support/signals.h"

namespace {

// Packs one reverb row of five bytes in the order dry, wet, decay, comb mix and a fifth byte,
// narrowing each int to a byte; the fifth is 0 unless given.
std::vector<uint8_t> reverbRow(int dry, int wet, int decay, int mix, int unused = 0) {
    return {static_cast<uint8_t>(dry), static_cast<uint8_t>(wet), static_cast<uint8_t>(decay),
            static_cast<uint8_t>(mix), static_cast<uint8_t>(unused)};
}

// The first frame after the input click (frame 0) whose magnitude is above `above`.
int firstEcho(const std::vector<float>& buffer, int channel, float above) {
    // Frames are interleaved left/right, so frame i's sample for a channel sits at 2i + channel;
    // starting at frame 1 skips the click itself, and -1 means no frame passed the threshold.
    for (int i = 1; i < static_cast<int>(buffer.size() / 2); ++i) {
        if (std::fabs(buffer[2 * static_cast<size_t>(i) + channel]) > above) return i;
    }
    return -1;
}

}  // namespace

TEST(QrbReverb, LeftClickComesBackOnTheLeftAfterHalfTheShortestCombAndOnTheRightThroughAnOddComb) {
    // Comb 0 (1,116 positions) returns the left click as a left sample at frame 558; comb 1
    // (1,139, odd) returns it as a right sample at position 1,139, frame 569.
    auto reverb = makeEffect<QrbReverb>({reverbRow(0, 254, 100, 254)});
    // The click is 1 on the left and 0 on the right, so anything on the right channel must have
    // come through a comb.
    std::vector<float> buffer = click(3000, 0, 1.0f, 0.0f);
    EXPECT_TRUE(runBlocks(*reverb, buffer, 3000));
    EXPECT_EQ(firstEcho(buffer, 0, 1e-3f), 558);
    EXPECT_EQ(firstEcho(buffer, 1, 1e-3f), 569);
}

TEST(QrbReverb, CombMixZeroGivesDryPlusEightTimesWetInput) {
    auto reverb = makeEffect<QrbReverb>({reverbRow(100, 30, 200, 0)});
    std::vector<float> buffer = sine(5000, 330.0, 0.5f, 1234.0);
    const std::vector<float> input = buffer;
    runBlocks(*reverb, buffer, 5000);
    // With comb mix 0 the output is a fixed gain of the input: 100/255 + 8 × 30/255 = 340/255,
    // about 1.333, so a 0.5 sample comes out near 0.667.
    const double gain = 100.0 / 255.0 + 8.0 * 30.0 / 255.0;
    for (size_t v = 0; v < buffer.size(); ++v) EXPECT_NEAR(buffer[v], input[v] * gain, 1e-6);
}

TEST(QrbReverb, WetZeroGivesTheScaledInputWhateverTheCombsHold) {
    auto reverb = makeEffect<QrbReverb>({reverbRow(200, 0, 254, 254)});
    std::vector<float> buffer = sine(5000, 330.0);
    const std::vector<float> input = buffer;
    runBlocks(*reverb, buffer, 5000);
    // The expectation rounds 200/255 to float, multiplies in double and rounds the product to
    // float, so the exact comparison holds only if the machine uses that same order.
    for (size_t v = 0; v < buffer.size(); ++v) EXPECT_EQ(buffer[v], static_cast<float>(input[v] * static_cast<double>(static_cast<float>(200.0 / 255.0))));
}

TEST(QrbReverb, QuietNanIsTakenAsSilenceAndNeverReachesTheCombs) {
    for (float nan : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                      std::bit_cast<float>(0x7FFFFFFFu)}) {
        auto reverb = makeEffect<QrbReverb>({reverbRow(128, 128, 200, 128)});
        auto reference = makeEffect<QrbReverb>({reverbRow(128, 128, 200, 128)});
        std::vector<float> buffer = sine(3000, 440.0);
        std::vector<float> expected = buffer;
        left(buffer, 10) = nan;
        right(buffer, 20) = nan;
        left(expected, 10) = 0.0f;
        right(expected, 20) = 0.0f;
        runBlocks(*reverb, buffer, 3000);
        runBlocks(*reference, expected, 3000);
        // The whole buffer is compared, so a NaN that reached a comb would also spoil the later
        // echoes, not only frames 10 and 20.
        EXPECT_EQ(buffer, expected);
    }
}

TEST(QrbReverb, TailRingsOnAndDiesAway) {
    auto reverb = makeEffect<QrbReverb>({reverbRow(0, 254, 254, 254)});
    std::vector<float> buffer = click(44100 * 8, 0, 1.0f, 1.0f);
    runBlocks(*reverb, buffer, 4410);
    // Compares RMS over frames 44,100 to 88,200 with frames 308,700 to 352,800: the tail must
    // still sound early and fall below a tenth of that level by the end.
    const double early = rms(buffer, 0, 44100, 2 * 44100);
    const double late = rms(buffer, 0, 7 * 44100, 8 * 44100);
    EXPECT_GT(early, 1e-4);
    EXPECT_LT(late, early * 0.1);
    for (float v : buffer) EXPECT_TRUE(std::isfinite(v));
}

TEST(QrbReverb, SilentBeforeAnyRow) {
    const MachineBlock none;
    QrbReverb reverb(none);
    std::vector<float> buffer = sine(1000, 440.0);
    // With an empty block no row is ever applied, yet work still reports 1 and writes silence over
    // the sine.
    EXPECT_EQ(reverb.work(buffer.data(), 1000, 1.0f), 1);
    for (float v : buffer) EXPECT_EQ(v, 0.0f);
}
