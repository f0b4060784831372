// qrb_filter: output selection, bypass freezing the state, coefficients set only by rows.
#include <gtest/gtest.h>

#include "dsp/state_variable_filter.h"
#include "machines/qrb_filter.h"
#include "support/machines.h"
#include "support/signals.h"

namespace {

// Builds the three row bytes: output selector, cutoff and resonance. A byte of 255 leaves that
// setting as it was, which the later multi-row tests rely on.
std::vector<uint8_t> filterRow(int output, int cutoff, int resonance) {
    return {static_cast<uint8_t>(output), static_cast<uint8_t>(cutoff), static_cast<uint8_t>(resonance)};
}

// Scales the cutoff byte linearly to 0–44,100 Hz and the resonance byte to 0–1. For example,
// cutoff 60 gives 60 × 44,100 / 255 ≈ 10,376.5 Hz and resonance 128 gives about 0.502.
StateVariableFilter referenceFilter(int cutoffByte, int resonanceByte) {
    StateVariableFilter filter;
    filter.set(static_cast<float>(cutoffByte * 44100.0 / 255.0), static_cast<float>(resonanceByte / 255.0));
    return filter;
}

}  // namespace

// The coefficients are compared bit for bit with the reference, and both channels must carry the
// same frequency and damping.
TEST(QrbFilter, CutoffAndResonanceBytesMapLinearlyWithoutLimit) {
    for (auto [cutoff, resonance] : {std::pair{1, 0}, std::pair{60, 128}, std::pair{128, 254}, std::pair{254, 10}}) {
        auto filter = makeEffect<QrbFilter>({filterRow(1, cutoff, resonance)});
        const StateVariableFilter expected = referenceFilter(cutoff, resonance);
        EXPECT_EQ(filter->leftFilter().frequency, expected.frequency) << cutoff;
        EXPECT_EQ(filter->leftFilter().damping, expected.damping) << resonance;
        EXPECT_EQ(filter->rightFilter().frequency, expected.frequency);
        EXPECT_EQ(filter->rightFilter().damping, expected.damping);
    }
    // 254 is 43,927 Hz, past 22,050 Hz (where the coefficient is sin(π/4)).
    EXPECT_GT(makeEffect<QrbFilter>({filterRow(1, 254, 0)})->leftFilter().frequency, 0.9999f);
}

// A constant input of 1.0 runs through in blocks of 441 frames, and the last frame is checked
// against each output's settled value.
TEST(QrbFilter, StepSettlesAtTheDcGainOfEachOutput) {
    // The input is scaled by the damping too, so the low-pass settles at 1 − resonance.
    struct Case {
        int output;
        int resonance;
        // Expected level at frame 19,999 within 1e-3. Resonance 102 gives 102 / 255 = 0.4, so
        // output 1 settles at 0.6.
        double settled;
    };
    for (const Case& c : {Case{1, 0, 1.0}, Case{1, 102, 0.6}, Case{2, 0, 0.0}, Case{3, 50, 0.0}, Case{4, 0, 1.0}}) {
        auto filter = makeEffect<QrbFilter>({filterRow(c.output, 20, c.resonance)});
        // Both channels step from 0 to 1.0 at frame 0, so left and right must settle alike.
        std::vector<float> buffer(2 * 20000, 1.0f);
        EXPECT_TRUE(runBlocks(*filter, buffer, 441));
        EXPECT_NEAR(left(buffer, 19999), c.settled, 1e-3) << c.output << " " << c.resonance;
        EXPECT_NEAR(right(buffer, 19999), c.settled, 1e-3) << c.output << " " << c.resonance;
    }
}

// Only the left channel gets the click. The right, fed zeros, must stay below 1e-20 on every
// frame, so the left's ringing never reaches it.
TEST(QrbFilter, ChannelsKeepTheirOwnState) {
    auto filter = makeEffect<QrbFilter>({filterRow(3, 40, 200)});
    std::vector<float> buffer = click(2000, 0, 1.0f, 0.0f);
    runBlocks(*filter, buffer, 2000);
    EXPECT_GT(rms(buffer, 0, 0, 2000), 1e-3);
    for (int i = 0; i < 2000; ++i) ASSERT_LT(std::fabs(right(buffer, i)), 1e-20f) << i;
}

TEST(QrbFilter, BypassPassesBitForBitAndFreezesTheState) {
    // Low-pass over A, bypass over B, low-pass over C must equal low-pass over A then C.
    const std::vector<float> a = sine(700, 200.0);
    const std::vector<float> b = sine(500, 5000.0);
    const std::vector<float> c = sine(700, 300.0, 0.3f);
    // Row 1 switches to output 0 with cutoff and resonance left at 255. Row 2 returns to output 1
    // with the coefficients of row 0 still in place.
    auto paused = makeEffect<QrbFilter>({filterRow(1, 30, 100), filterRow(0, 255, 255), filterRow(1, 255, 255)});
    auto straight = makeEffect<QrbFilter>({filterRow(1, 30, 100)});

    std::vector<float> pa = a, pb = b, pc = c, sa = a, sc = c;
    runBlocks(*paused, pa, 700);
    paused->tick();
    runBlocks(*paused, pb, 500);
    paused->tick();
    runBlocks(*paused, pc, 700);
    runBlocks(*straight, sa, 700);
    runBlocks(*straight, sc, 700);
    // The bypassed block comes back identical to its input.
    EXPECT_EQ(pb, b);
    EXPECT_EQ(pa, sa);
    EXPECT_EQ(pc, sc);
}

// After a high output-2 block, the row with output 9 must leave the samples and the low and band
// state untouched.
TEST(QrbFilter, OutputAboveFourPassesTheBlockAndHoldsTheState) {
    auto filter = makeEffect<QrbFilter>({filterRow(2, 30, 0), filterRow(9, 255, 255)});
    std::vector<float> buffer = sine(300, 100.0);
    runBlocks(*filter, buffer, 300);
    // The state is copied before the tick so it can be compared after the pass-through block.
    const StateVariableFilter before = filter->leftFilter();
    filter->tick();
    const std::vector<float> input = sine(300, 100.0);
    buffer = input;
    EXPECT_TRUE(runBlocks(*filter, buffer, 300));
    EXPECT_EQ(buffer, input);
    EXPECT_EQ(filter->leftFilter().low, before.low);
    EXPECT_EQ(filter->leftFilter().band, before.band);
}

// The second row changes only the resonance, to 200. The cutoff stays at byte 90, and the low and
// band values of both channels carry over unchanged.
TEST(QrbFilter, RowSettingOnlyTheResonanceKeepsTheCurrentCutoffAndBothStates) {
    auto filter = makeEffect<QrbFilter>({filterRow(1, 90, 10), filterRow(255, 255, 200)});
    std::vector<float> buffer = sine(300, 100.0, 0.5f, 150.0);
    runBlocks(*filter, buffer, 300);
    const StateVariableFilter left = filter->leftFilter();
    const StateVariableFilter right = filter->rightFilter();
    filter->tick();
    const StateVariableFilter expected = referenceFilter(90, 200);
    EXPECT_EQ(filter->leftFilter().frequency, expected.frequency);
    EXPECT_EQ(filter->rightFilter().damping, expected.damping);
    EXPECT_EQ(filter->leftFilter().low, left.low);
    EXPECT_EQ(filter->leftFilter().band, left.band);
    EXPECT_EQ(filter->rightFilter().low, right.low);
    EXPECT_EQ(filter->rightFilter().band, right.band);
}

// With no rows at all, the filter is built from an empty block.
TEST(QrbFilter, BeforeAnyCutoffTheOutputStaysFinite) {
    const MachineBlock none;
    QrbFilter unset(none);
    std::vector<float> buffer = sine(1000, 440.0);
    const std::vector<float> input = buffer;
    runBlocks(unset, buffer, 1000);
    EXPECT_EQ(buffer, input);  // output byte 0: bypass

    // This row sets output 2 but leaves cutoff and resonance at 255, so no coefficient is ever
    // set. Even so, 100,000 frames must come out finite.
    auto outputOnly = makeEffect<QrbFilter>({filterRow(2, 255, 255)});
    buffer = sine(100000, 440.0);
    runBlocks(*outputOnly, buffer, 4410);
    for (float v : buffer) ASSERT_TRUE(std::isfinite(v));
}
