// qrb_glitch: triggers, the gate's fades, the loop, sample-and-hold quantisation, the stretch grains.
#include <gtest/gtest.h>

#include "machines/qrb_glitch.h"
#include "support/machines.h"
#include "support/signals.h"

namespace {

// Marks a byte the row leaves unchanged. glitchRow fills every byte after the trigger with it by
// default.
constexpr uint8_t kNone = 255;

// trigger, gate length, loop length, loop direction, hold bits, hold period, stretch speed, grain.
std::vector<uint8_t> glitchRow(int trigger, int gate = kNone, int loop = kNone, int direction = kNone,
                               int bits = kNone, int period = kNone, int speed = kNone, int grain = kNone) {
    // Byte order: trigger, gate length, loop length, loop direction, hold bits, hold period,
    // stretch speed, grain.
    return {static_cast<uint8_t>(trigger), static_cast<uint8_t>(gate),  static_cast<uint8_t>(loop),
            static_cast<uint8_t>(direction), static_cast<uint8_t>(bits), static_cast<uint8_t>(period),
            static_cast<uint8_t>(speed),     static_cast<uint8_t>(grain)};
}

// A stereo buffer of `frames` frames, every sample set to `value`, so gate levels can be read off
// directly.
std::vector<float> constant(int frames, float value) { return std::vector<float>(2 * static_cast<size_t>(frames), value); }

}  // namespace

// Row 0 sets gate length 3 without a trigger. Row 1 triggers the gate. Row 2 sends trigger 0, and
// row 3 sends the unknown trigger 9.
TEST(QrbGlitch, PassesTheBlockUntilTriggeredAndAfterTriggerZero) {
    auto glitch = makeEffect<QrbGlitch>({glitchRow(kNone, 3), glitchRow(QrbGlitch::Gate), glitchRow(0),
                                         glitchRow(9)});
    const std::vector<float> input = sine(6000, 300.0);
    std::vector<float> buffer = input;
    EXPECT_TRUE(runBlocks(*glitch, buffer, 6000));
    EXPECT_EQ(buffer, input);  // no trigger yet

    glitch->tick();  // gate
    buffer = input;
    runBlocks(*glitch, buffer, 6000);
    EXPECT_NE(buffer, input);

    for (int row = 0; row < 2; ++row) {  // trigger 0, then an unknown behaviour
        glitch->tick();
        buffer = input;
        runBlocks(*glitch, buffer, 6000);
        EXPECT_EQ(buffer, input);
    }
    // A call with zero frames still returns 1.
    EXPECT_EQ(glitch->work(buffer.data(), 0, 1.0f), 1);
}

// The period is 2 × 2,464 = 4,928 frames. The fade-out level is 1 − (n − 2,464) / 100, so frame
// 2,500 gives 0.64. The fade-in level is (n − 4,828) / 100, so frame 4,927 gives 0.99.
TEST(QrbGlitch, GateOpensClosesAndFadesOnItsPeriod) {
    // Gate length 28: 2,464 frames open, a 100-frame fade-out, silence, a 99-frame fade-in.
    auto glitch = makeEffect<QrbGlitch>({glitchRow(QrbGlitch::Gate, 28)});
    // Just over two gate periods, so the second period's fade-out at 4,928 + 2,500 is checked as
    // well.
    std::vector<float> buffer = constant(2 * 4928 + 10, 1.0f);
    runBlocks(*glitch, buffer, 1000);
    // Levels are compared with EXPECT_EQ, so each product of 1.0 and the gate level must equal
    // these float constants exactly.
    const std::pair<int, float> expected[] = {
        {0, 1.0f},    {2463, 1.0f}, {2464, 1.0f}, {2465, 0.99f}, {2500, 0.64f}, {2563, 0.01f}, {2564, 0.0f},
        {4000, 0.0f}, {4828, 0.0f}, {4829, 0.01f}, {4927, 0.99f}, {4928, 1.0f}, {4928 + 2500, 0.64f},
    };
    for (const auto& [frame, level] : expected) {
        EXPECT_EQ(left(buffer, frame), level) << frame;
        EXPECT_EQ(right(buffer, frame), level) << frame;
    }
}

// Length 1 is 88 open frames in a 176-frame period. The 100-frame fade-out starting at frame 88 is
// cut off at frame 175, at 1 − 87 / 100 = 0.13, and the next period opens at full level.
TEST(QrbGlitch, ShortGateDipsOnlyToThirteenPercent) {
    auto glitch = makeEffect<QrbGlitch>({glitchRow(QrbGlitch::Gate)});  // gate length 1 from construction
    std::vector<float> buffer = constant(176 * 3, 1.0f);
    runBlocks(*glitch, buffer, 100);
    EXPECT_EQ(*std::min_element(buffer.begin(), buffer.end()), 0.13f);
    EXPECT_EQ(left(buffer, 175), 0.13f);
    EXPECT_EQ(left(buffer, 176), 1.0f);
}

// Loop length 32 is 32 × 88 = 2,816 frames. Direction 0 replays the first captured 2,816 frames,
// so output frame n is input frame n mod 2,816 on both channels.
TEST(QrbGlitch, ForwardLoopRepeatsTheFirstCapturedSection) {
    auto glitch = makeEffect<QrbGlitch>({glitchRow(QrbGlitch::Loop, kNone, 32, 0)});
    std::vector<float> buffer = ramp(9000, 1e-4f);
    const std::vector<float> input = buffer;
    runBlocks(*glitch, buffer, 1234);
    for (int n = 0; n < 9000; ++n) {
        ASSERT_EQ(left(buffer, n), input[2 * (n % 2816)]) << n;
        ASSERT_EQ(right(buffer, n), input[2 * (n % 2816) + 1]) << n;
    }
}

// The back-and-forth period is 176 frames. Frame 88 already reads the turn point at input 88, and
// the way back ends at frame 175 on input 1.
TEST(QrbGlitch, BackAndForthLoopTurnsAtBothEnds) {
    // Loop length 1 (88 frames): 0..87, then 88, 87, ..., 1, then 0, 1, ... again.
    auto glitch = makeEffect<QrbGlitch>({glitchRow(QrbGlitch::Loop, kNone, 1, 1)});
    std::vector<float> buffer = ramp(400, 1e-3f);
    const std::vector<float> input = buffer;
    runBlocks(*glitch, buffer, 400);
    // For example, n = 100 gives 100 mod 176 = 100 ≥ 88, so the index is 88 − 12 = 76.
    auto expectedIndex = [](int n) { return n % 176 < 88 ? n % 88 : 88 - n % 88; };
    for (int n = 0; n < 400; ++n) ASSERT_EQ(left(buffer, n), input[2 * expectedIndex(n)]) << n;
    EXPECT_EQ(left(buffer, 88), input[2 * 88]);
    EXPECT_EQ(left(buffer, 175), input[2 * 1]);
    EXPECT_EQ(left(buffer, 176), input[0]);
}

// Steps are in units of 1/65,536. Bits 0 rounds to the nearest unit with ties to even: 0.3 →
// 19,661, 0.5 → 0, 1.5 → 2, 2.5 → 2. Bits 4 then truncates toward zero to multiples of 16 units:
// ±100 → ±96 and ±15 → 0. Bits 31 and 254 give 0 even for ±0.9.
TEST(QrbGlitch, SampleAndHoldRoundsToNearestEvenThenTruncatesToTheStep) {
    struct Case {
        int bits;
        float in;
        float out;
    };
    const float unit = 1.0f / 65536.0f;
    const Case cases[] = {
        {0, 0.3f, 19661 * unit},     {0, 0.5f * unit, 0.0f},       {0, 1.5f * unit, 2 * unit},
        {0, 2.5f * unit, 2 * unit},  {4, 100 * unit, 96 * unit},   {4, -100 * unit, -96 * unit},
        {4, 15 * unit, 0.0f},        {4, -15 * unit, 0.0f},        {31, 0.9f, 0.0f},
        {254, -0.9f, 0.0f},
    };
    for (const Case& c : cases) {
        auto glitch = makeEffect<QrbGlitch>({glitchRow(QrbGlitch::SampleAndHold, kNone, kNone, kNone, c.bits, 1)});
        // The right channel gets the negated input, checking that the quantisation is symmetric
        // about zero.
        std::vector<float> buffer = {c.in, -c.in};
        glitch->work(buffer.data(), 1, 1.0f);
        EXPECT_EQ(buffer[0], c.out) << c.bits << " " << c.in;
        EXPECT_EQ(buffer[1], -c.out) << c.bits << " " << c.in;
    }
}

// The ramp holds a value for `period` frames. Period 0 behaves like 1.
TEST(QrbGlitch, SampleAndHoldKeepsEachValueForItsPeriod) {
    for (int period : {0, 1, 3}) {
        auto glitch = makeEffect<QrbGlitch>({glitchRow(QrbGlitch::SampleAndHold, kNone, kNone, kNone, 0, period)});
        std::vector<float> buffer = ramp(30, 1.0f / 64.0f);  // exact in 1/65,536 steps
        const std::vector<float> input = buffer;
        runBlocks(*glitch, buffer, 7);
        const int step = std::max(period, 1);  // period 0 takes a value on every frame, like 1
        for (int n = 0; n < 30; ++n) {
            // The held frame is the start of the current step. With period 3, frame 7 reads input
            // frame 7 / 3 × 3 = 6.
            EXPECT_EQ(left(buffer, n), input[2 * (n / step * step)]) << period << " " << n;
            EXPECT_EQ(right(buffer, n), input[2 * (n / step * step) + 1]) << period << " " << n;
        }
    }
}

TEST(QrbGlitch, SampleAndHoldWorksRelativeToTheGain) {
    // With gain 2 the step is 2/65,536 in the block's terms: 3/65,536 becomes 2 × round(1.5) = 4.
    auto glitch = makeEffect<QrbGlitch>({glitchRow(QrbGlitch::SampleAndHold, kNone, kNone, kNone, 0, 1)});
    // The right value, 5/65,536 at gain 2, becomes round(2.5) = 2 steps by ties to even, which
    // also gives 4/65,536.
    std::vector<float> buffer = {3.0f / 65536.0f, 5.0f / 65536.0f};
    glitch->work(buffer.data(), 1, 2.0f);
    EXPECT_EQ(buffer[0], 4.0f / 65536.0f);
    EXPECT_EQ(buffer[1], 4.0f / 65536.0f);
}

TEST(QrbGlitch, StretchAtSpeedZeroRestartsEveryGrainAtTheFirstCapturedFrame) {
    // Grain 16: every 128 frames a grain starts at frame 0 again and fades in over 64 frames
    // while the previous one, which continues at normal speed, fades out.
    auto glitch = makeEffect<QrbGlitch>({glitchRow(QrbGlitch::Stretch, kNone, kNone, kNone, kNone, kNone, 0, 16)});
    std::vector<float> buffer = ramp(600, 1e-3f);
    const std::vector<float> input = buffer;
    runBlocks(*glitch, buffer, 100);
    auto in = [&](int frame) { return static_cast<double>(input[2 * frame]); };
    EXPECT_EQ(left(buffer, 50), input[2 * 50]);  // first grain: A and B both from 0
    EXPECT_EQ(left(buffer, 128), input[2 * 128]);  // fade step 0: all B, which continues at 128
    // Frame 160 is 32 of 64 fade frames into the second grain. It mixes half of the new grain's
    // frame 32 with half of the old grain, which continues at 160.
    EXPECT_EQ(left(buffer, 160), static_cast<float>(in(32) * 0.5 + in(160) * 0.5));
    // The fade is over, so only the second grain is heard: 200 − 128 = 72.
    EXPECT_EQ(left(buffer, 200), input[2 * 72]);
    EXPECT_EQ(left(buffer, 356), input[2 * 100]);  // third grain, past its fade
    EXPECT_EQ(right(buffer, 356), input[2 * 100 + 1]);
}

TEST(QrbGlitch, StretchGrainStartAdvancesBySpeedOver254) {
    // Speed 32, grain 128: grains of 1,024 frames whose start moves about 129 frames per grain.
    auto glitch = makeEffect<QrbGlitch>({glitchRow(QrbGlitch::Stretch, kNone, kNone, kNone, kNone, kNone, 32, 128)});
    std::vector<float> buffer = ramp(4000, 1.0f / 4096.0f);
    runBlocks(*glitch, buffer, 4000);
    for (int grain = 1; grain <= 3; ++grain) {
        // The ramp step is 1/4,096, so the sample × 4,096 is the frame read. For grain 1 the start
        // is 1,024 × 32 / 254 ≈ 129.0, and the test allows one frame of error.
        const double start = grain * 1024 * 32.0 / 254.0;
        EXPECT_NEAR(left(buffer, grain * 1024 + 100) * 4096.0, start + 100, 1.0) << grain;
    }
}

TEST(QrbGlitch, RowWithoutTriggerChangesTheRunningBehaviourWithoutRestart) {
    // Gate length 20 keeps the first 1,760 frames open; at frame 1,400 the length becomes 5
    // (440 frames), so the counter, continuing at 1,400, stands 80 frames into a fade-out.
    auto glitch = makeEffect<QrbGlitch>({glitchRow(QrbGlitch::Gate, 20), glitchRow(kNone, 5)});
    std::vector<float> buffer = constant(1400, 1.0f);
    runBlocks(*glitch, buffer, 1400);
    EXPECT_EQ(*std::min_element(buffer.begin(), buffer.end()), 1.0f);
    glitch->tick();
    std::vector<float> next = constant(10, 1.0f);
    runBlocks(*glitch, next, 10);
    // The new gate period is 880 frames, and 1,400 mod 880 = 520, which is 80 frames past the 440
    // open frames. That gives a fade level of 1 − 80 / 100 = 0.2.
    EXPECT_EQ(left(next, 0), 0.2f);
}

// Each setting runs 200,000 frames in 4,410-frame blocks. Every block must succeed and every
// sample must stay finite.
TEST(QrbGlitch, ZeroLengthsAndPeriodsNeverFault) {
    const Rows settings[] = {
        {glitchRow(QrbGlitch::Gate, 0)},
        {glitchRow(QrbGlitch::Loop, kNone, 0, 0)},
        {glitchRow(QrbGlitch::Loop, kNone, 0, 1)},
        {glitchRow(QrbGlitch::SampleAndHold, kNone, kNone, kNone, 0, 0)},
        {glitchRow(QrbGlitch::Stretch, kNone, kNone, kNone, kNone, kNone, 254, 0)},
    };
    for (const Rows& rows : settings) {
        auto glitch = makeEffect<QrbGlitch>(rows);
        std::vector<float> buffer = sine(200000, 200.0);
        EXPECT_TRUE(runBlocks(*glitch, buffer, 4410));
        for (float v : buffer) ASSERT_TRUE(std::isfinite(v));
    }
}

// A gate or a loop of length 0 returns the sine unchanged, bit for bit.
TEST(QrbGlitch, GateAndLoopOfLengthZeroPassTheBlock) {
    for (const Rows& rows : {Rows{glitchRow(QrbGlitch::Gate, 0)}, Rows{glitchRow(QrbGlitch::Loop, kNone, 0, 0)}}) {
        auto glitch = makeEffect<QrbGlitch>(rows);
        const std::vector<float> input = sine(5000, 200.0);
        std::vector<float> buffer = input;
        runBlocks(*glitch, buffer, 5000);
        EXPECT_EQ(buffer, input);
    }
}
