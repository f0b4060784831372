// qrb_delay: echo times per side, feedback, length changes and the length-0 choice.
#include <gtest/gtest.h>

#include "machines/qrb_delay.h"
#include "support/machines.h"
#include "support/signals.h"

namespace {

// dry, echo, length and feedback bytes, the same on both sides unless given per side.
std::vector<uint8_t> delayRow(int dry, int echo, int lengthLeft, int lengthRight, int feedback) {
    return {static_cast<uint8_t>(dry), static_cast<uint8_t>(dry), static_cast<uint8_t>(echo),
            static_cast<uint8_t>(echo), static_cast<uint8_t>(lengthLeft), static_cast<uint8_t>(lengthRight),
            0, 0, static_cast<uint8_t>(feedback), static_cast<uint8_t>(feedback)};
}

// Frames of one channel whose magnitude is above the denormal guard.
std::vector<int> soundingFrames(std::vector<float>& buffer, int channel) {
    std::vector<int> frames;
    for (int i = 0; i < static_cast<int>(buffer.size() / 2); ++i) {
        if (std::fabs(buffer[2 * static_cast<size_t>(i) + channel]) > 1e-20f) frames.push_back(i);
    }
    return frames;
}

}  // namespace

TEST(QrbDelay, EachSideEchoesOnceAfterItsOwnLengthWithoutFeedback) {
    auto delay = makeEffect<QrbDelay>({delayRow(0, 254, 1, 2, 0)});
    std::vector<float> buffer = click(2000, 0, 1.0f, 0.5f);
    EXPECT_TRUE(runBlocks(*delay, buffer, 2000));
    EXPECT_EQ(soundingFrames(buffer, 0), std::vector<int>{340});
    EXPECT_EQ(soundingFrames(buffer, 1), std::vector<int>{680});
    EXPECT_EQ(left(buffer, 340), static_cast<float>(254.0 / 255.0));
    EXPECT_EQ(right(buffer, 680), static_cast<float>(0.5 * 254.0 / 255.0));
    // Silent frames carry the denormal guard, and the guard written into the line echoes too.
    EXPECT_EQ(left(buffer, 10), 1e-24f);
    EXPECT_EQ(left(buffer, 350), static_cast<float>(static_cast<float>(1e-24f * (254.0 / 255.0)) + 1e-24));
}

TEST(QrbDelay, FeedbackRepeatsDecayByTheFeedbackShare) {
    auto delay = makeEffect<QrbDelay>({delayRow(0, 254, 1, 1, 254)});
    std::vector<float> buffer = click(340 * 40 + 1, 0, 1.0f, 1.0f);
    runBlocks(*delay, buffer, 1000);
    for (int k = 1; k <= 40; ++k) {
        const double expected = 254.0 / 255.0 * std::pow(254.0 / 255.0, k - 1);
        EXPECT_NEAR(left(buffer, 340 * k), expected, 1e-5) << "repeat " << k;
        EXPECT_LT(left(buffer, 340 * k), k == 1 ? 1.0f : left(buffer, 340 * (k - 1)));
    }
}

TEST(QrbDelay, DryOnlyPassesTheInputScaled) {
    auto delay = makeEffect<QrbDelay>({delayRow(127, 0, 3, 5, 200)});
    std::vector<float> buffer = sine(3000, 440.0);
    const std::vector<float> input = buffer;
    runBlocks(*delay, buffer, 3000);
    for (size_t v = 0; v < buffer.size(); ++v) {
        EXPECT_EQ(buffer[v], static_cast<float>(static_cast<float>(input[v] * (127.0 / 255.0)) + 1e-24f));
    }
}

TEST(QrbDelay, ShorterLengthFoldsThePositionAndKeepsTheTail) {
    // Click written at line position 0 with a length of 1,020 frames; at frame 500 the length
    // drops to 340, the position continues at 501 mod 340 = 161 and reaches 0 again at frame 680.
    auto delay = makeEffect<QrbDelay>({delayRow(0, 254, 3, 3, 0), {255, 255, 255, 255, 1, 1, 255, 255, 255, 255}});
    std::vector<float> buffer = click(1500, 0, 1.0f, 1.0f);
    delay->work(buffer.data(), 501, 1.0f);
    delay->tick();
    delay->work(buffer.data() + 2 * 501, 999, 1.0f);
    EXPECT_EQ(soundingFrames(buffer, 0), std::vector<int>{680});
}

TEST(QrbDelay, LengthZeroEchoesThePreviousFrame) {
    auto delay = makeEffect<QrbDelay>({delayRow(0, 254, 0, 0, 254)});
    std::vector<float> buffer = click(64, 0, 1.0f, -1.0f);
    runBlocks(*delay, buffer, 7);
    EXPECT_EQ(soundingFrames(buffer, 0).front(), 1);
    for (float v : buffer) EXPECT_TRUE(std::isfinite(v));
}
