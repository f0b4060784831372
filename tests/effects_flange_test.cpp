// qrb_flange: the fixed and swept delay, the read rounding, the combine modes.
#include <gtest/gtest.h>

#include "machines/qrb_flange.h"
#include "support/machines.h"
#include "support/signals.h"

namespace {

std::vector<uint8_t> flangeRow(int rate, int depth, int mode) {
    return {static_cast<uint8_t>(rate), static_cast<uint8_t>(depth), static_cast<uint8_t>(mode)};
}

}  // namespace

TEST(QrbFlange, RateZeroHoldsTheDelayAtOnePointOneTimesDepth) {
    // Depth 10: D = 11 frames exactly, no fraction; mode 0 puts the delayed left on both sides.
    auto flange = makeEffect<QrbFlange>({flangeRow(0, 10, QrbFlange::Replace)});
    std::vector<float> buffer = ramp(500, 1e-3f);
    const std::vector<float> input = buffer;
    EXPECT_TRUE(runBlocks(*flange, buffer, 500));
    for (int i = 12; i < 500; ++i) {  // frame 11 echoes the ramp's 0, which comes back as the guard
        EXPECT_EQ(buffer[2 * i], input[2 * (i - 11)]) << i;
        EXPECT_EQ(buffer[2 * i + 1], input[2 * (i - 11)]) << i;
    }
}

TEST(QrbFlange, ReadIndicesRoundToNearestEvenAndTheFractionCanBeNegative) {
    // Depth 5: D = 5.5, n = 6, f = -0.5. i1 = round(P - 5.5) and i2 = round(P - 6.5), ties to even:
    // for even P both land on P - 6; for odd P on P - 5 and P - 7, weighted 1.5 and -0.5.
    auto flange = makeEffect<QrbFlange>({flangeRow(0, 5, QrbFlange::Replace)});
    std::vector<float> buffer = ramp(200, 1e-3f);
    const std::vector<float> input = buffer;
    runBlocks(*flange, buffer, 200);
    auto in = [&](int frame) { return static_cast<double>(input[2 * frame]); };
    EXPECT_EQ(buffer[2 * 100], static_cast<float>(in(94)));
    EXPECT_EQ(buffer[2 * 101], static_cast<float>(1.5 * in(96) - 0.5 * in(94)));
}

TEST(QrbFlange, DepthZeroReadsTheInputOfTwoSecondsEarlier) {
    auto flange = makeEffect<QrbFlange>({flangeRow(40, 0, QrbFlange::Replace)});
    std::vector<float> buffer = click(88200 + 10, 3, 0.75f, 0.0f);
    runBlocks(*flange, buffer, 4410);
    EXPECT_EQ(left(buffer, 88203), 0.75f);
    EXPECT_EQ(right(buffer, 88203), 0.75f);
    EXPECT_EQ(left(buffer, 3), 1e-24f);
}

TEST(QrbFlange, SilentLeftInputLeavesTheRightToTheMode) {
    struct Case {
        int mode;
        bool rightPasses;
    };
    for (const Case& c : {Case{QrbFlange::Replace, false}, Case{QrbFlange::Add, true}, Case{7, true}}) {
        auto flange = makeEffect<QrbFlange>({flangeRow(59, 29, c.mode)});
        std::vector<float> buffer = sine(2000, 700.0);
        for (int i = 0; i < 2000; ++i) {
            left(buffer, i) = 0.0f;
            right(buffer, i) += 0.6f;   // away from 0, where the guard would show
        }
        const std::vector<float> input = buffer;
        runBlocks(*flange, buffer, 2000);
        for (int i = 0; i < 2000; ++i) {
            EXPECT_EQ(right(buffer, i), c.rightPasses ? input[2 * i + 1] : 1e-24f) << "mode " << c.mode;
            EXPECT_LT(std::fabs(left(buffer, i)), 1e-20f);
        }
    }
}

TEST(QrbFlange, ModesCombineEachChannelWithTheSameDelayedLeft) {
    // Depth 10 at rate 0: y is the left input of 11 frames earlier.
    const std::vector<float> input = sine(300, 500.0, 0.5f, 900.0);
    struct Case {
        int mode;
        double (*combine)(double x, double y);
    };
    const Case cases[] = {
        {QrbFlange::Add, [](double x, double y) { return x + y; }},
        {QrbFlange::Subtract, [](double x, double y) { return x - y; }},
        {QrbFlange::InvertedSubtract, [](double x, double y) { return y - x; }},
        {QrbFlange::Multiply, [](double x, double y) { return x * y; }},
    };
    for (const Case& c : cases) {
        auto flange = makeEffect<QrbFlange>({flangeRow(0, 10, c.mode)});
        std::vector<float> buffer = input;
        runBlocks(*flange, buffer, 300);
        for (int i = 12; i < 300; ++i) {
            const double y = input[2 * (i - 11)];
            EXPECT_EQ(buffer[2 * i], static_cast<float>(c.combine(input[2 * i], y))) << c.mode;
            EXPECT_EQ(buffer[2 * i + 1], static_cast<float>(c.combine(input[2 * i + 1], y))) << c.mode;
        }
    }
}

TEST(QrbFlange, AnUnknownModeStillFeedsTheLine) {
    auto flange = makeEffect<QrbFlange>({flangeRow(0, 10, 9), flangeRow(255, 255, QrbFlange::Replace)});
    std::vector<float> buffer = click(20, 15, 0.5f, 0.25f);
    const std::vector<float> input = buffer;
    runBlocks(*flange, buffer, 20);
    EXPECT_EQ(buffer, input);
    flange->tick();
    std::vector<float> next = silence(20);
    runBlocks(*flange, next, 20);
    EXPECT_EQ(left(next, 6), 0.5f);  // 15 + 11 = 26 = frame 6 of the second block
    EXPECT_EQ(right(next, 6), 0.5f);
}

TEST(QrbFlange, SongSettingSweepsBetweenItsBounds) {
    // Rate 59, depth 29: a click comes back between 2.9 and 60.9 frames later; the sweep, at about
    // 2.31 Hz, lets clicks at different times come back after different delays.
    auto flange = makeEffect<QrbFlange>({flangeRow(59, 29, QrbFlange::Replace)});
    std::vector<float> buffer = silence(20000);
    for (int at : {0, 5000, 10000, 15000}) left(buffer, at) = 1.0f;
    runBlocks(*flange, buffer, 512);
    std::vector<int> lags;
    for (int at : {0, 5000, 10000, 15000}) {
        int peak = at;
        for (int i = at; i < at + 100; ++i) {
            if (std::fabs(left(buffer, i)) > std::fabs(left(buffer, peak))) peak = i;
        }
        EXPECT_GE(peak - at, 2);
        EXPECT_LE(peak - at, 62);
        lags.push_back(peak - at);
    }
    EXPECT_NE(*std::min_element(lags.begin(), lags.end()), *std::max_element(lags.begin(), lags.end()));
}
