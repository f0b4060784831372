// qrb_eq: cut and boost per band, the filter shared by both channels, coefficient updates.
#include <gtest/gtest.h>

#include "dsp/state_variable_filter.h"
#include "machines/qrb_eq.h"
#include "support/machines.h"
#include "support/signals.h"

namespace {

// Gains, then low, middle and high cutoff and resonance bytes.
std::vector<uint8_t> eqRow(int low, int mid, int high, int lowFreq = 60, int lowRes = 20, int midFreq = 40,
                           int midRes = 100, int highFreq = 120, int highRes = 50) {
    return {static_cast<uint8_t>(low),     static_cast<uint8_t>(mid),    static_cast<uint8_t>(high),
            static_cast<uint8_t>(lowFreq), static_cast<uint8_t>(lowRes), static_cast<uint8_t>(midFreq),
            static_cast<uint8_t>(midRes),  static_cast<uint8_t>(highFreq), static_cast<uint8_t>(highRes)};
}

float cutoffHz(int band, int byte) {
    return band == 0 ? static_cast<float>(byte * 2.0) : static_cast<float>(byte / 255.0 * 44100.0);
}

}  // namespace

TEST(QrbEq, NeutralGainsPassTheInputAndKeepTheChannelsApart) {
    // y + (v − y) in double gives v back to float32 precision, except for values so small beside
    // the filter output y that the double sum itself rounds them (the sine's near-zeros).
    auto eq = makeEffect<QrbEq>({eqRow(128, 128, 128)});
    std::vector<float> buffer = sine(5000, 90.0);
    for (int i = 0; i < 5000; ++i) right(buffer, i) = 0.0f;
    const std::vector<float> input = buffer;
    EXPECT_TRUE(runBlocks(*eq, buffer, 5000));
    for (int i = 0; i < 5000; ++i) {
        ASSERT_NEAR(left(buffer, i), input[2 * i], 1e-15) << i;
        if (std::fabs(input[2 * i]) > 1e-6f) {
            ASSERT_EQ(left(buffer, i), input[2 * i]) << i;
        }
        ASSERT_EQ(right(buffer, i), 0.0f) << i;
    }
}

TEST(QrbEq, EachBandCutsTowardAndBoostsWithItsOwnFilterOutput) {
    // One band at a time away from 128; a reference filter fed the same interleaved stream gives
    // the expected stage result, the neutral bands returning their input exactly.
    struct Case {
        int band;
        int gain;
        int output;
    };
    const Case cases[] = {
        {0, 0, 2},  {0, 64, 2}, {0, 129, 1}, {0, 254, 1}, {1, 0, 4}, {1, 100, 4},
        {1, 200, 3}, {2, 0, 1}, {2, 30, 1},  {2, 254, 2},
    };
    const int freq[] = {60, 40, 120};
    const int res[] = {20, 100, 50};
    for (const Case& c : cases) {
        int gains[3] = {128, 128, 128};
        gains[c.band] = c.gain;
        auto eq = makeEffect<QrbEq>({eqRow(gains[0], gains[1], gains[2])});
        StateVariableFilter reference;
        reference.set(cutoffHz(c.band, freq[c.band]), static_cast<float>(res[c.band] / 255.0));

        std::vector<float> buffer = sine(3000, 2500.0, 0.5f, 60.0);
        const std::vector<float> input = buffer;
        runBlocks(*eq, buffer, 1000);
        const double amount = static_cast<float>((c.gain - 128) / 127.0 * 20.0);
        for (size_t v = 0; v < input.size(); ++v) {
            const double x = input[v];
            const double y = reference.process(input[v], c.output);
            const float expected = c.gain <= 128 ? static_cast<float>(y + (x - y) * (c.gain * 0.0078125))
                                                 : static_cast<float>(x + y * amount);
            ASSERT_EQ(buffer[v], expected) << "band " << c.band << " gain " << c.gain << " value " << v;
        }
    }
}

TEST(QrbEq, LowCutRemovesContentBelowTheLowCutoff) {
    auto eq = makeEffect<QrbEq>({eqRow(0, 128, 128, 254, 0)});  // 508 Hz
    std::vector<float> low = sine(20000, 30.0);
    std::vector<float> high = sine(20000, 8000.0);
    runBlocks(*eq, low, 4410);
    runBlocks(*eq, high, 4410);
    EXPECT_LT(rms(low, 0, 10000, 20000), 0.05 * (0.5 / std::sqrt(2.0)));
    EXPECT_GT(rms(high, 0, 10000, 20000), 0.8 * (0.5 / std::sqrt(2.0)));
}

TEST(QrbEq, AnyGainOtherThanNeutralLeaksTheLeftIntoTheRight) {
    for (const auto& row : {eqRow(100, 128, 128), eqRow(128, 140, 128), eqRow(128, 128, 0)}) {
        auto eq = makeEffect<QrbEq>({row});
        std::vector<float> buffer = sine(3000, 440.0);
        for (int i = 0; i < 3000; ++i) right(buffer, i) = 0.0f;
        runBlocks(*eq, buffer, 3000);
        EXPECT_GT(rms(buffer, 1, 0, 3000), 1e-4);
    }
}

TEST(QrbEq, RowsRecomputeOnlyTheBandsWhoseBytesTheySet) {
    // Row 2 sets the low resonance only: the low band takes it with its current cutoff byte.
    // Row 3 sets gains only: no coefficient changes.
    auto eq = makeEffect<QrbEq>({eqRow(10, 200, 50, 70, 30, 90, 40, 150, 60),
                                 {255, 255, 255, 255, 200, 255, 255, 255, 255},
                                 {1, 2, 3, 255, 255, 255, 255, 255, 255}});
    const StateVariableFilter mid = eq->bandFilter(1);
    const StateVariableFilter high = eq->bandFilter(2);
    eq->tick();
    StateVariableFilter expectedLow;
    expectedLow.set(140.0f, static_cast<float>(200 / 255.0));
    EXPECT_EQ(eq->bandFilter(0).frequency, expectedLow.frequency);
    EXPECT_EQ(eq->bandFilter(0).damping, expectedLow.damping);
    EXPECT_EQ(eq->bandFilter(1).frequency, mid.frequency);
    EXPECT_EQ(eq->bandFilter(2).damping, high.damping);
    eq->tick();
    EXPECT_EQ(eq->bandFilter(0).damping, expectedLow.damping);
}

TEST(QrbEq, BeforeAnyRowTheOutputStaysFinite) {
    const MachineBlock none;
    QrbEq eq(none);
    std::vector<float> buffer = sine(200000, 440.0);
    EXPECT_TRUE(runBlocks(eq, buffer, 4410));
    for (float v : buffer) ASSERT_TRUE(std::isfinite(v));
}
