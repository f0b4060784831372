// Every effect kind carries its state across work calls: the block boundaries of real-time
// rendering never change what comes out.
#include <gtest/gtest.h>

#include <functional>

#include "machines/qrb_comp.h"
#include "machines/qrb_delay.h"
#include "machines/qrb_disto.h"
#include "machines/qrb_eq.h"
#include "machines/qrb_filter.h"
#include "machines/qrb_flange.h"
#include "machines/qrb_glitch.h"
#include "machines/qrb_reverb.h"
#include "machines/qrb_shaper.h"
#include "support/machines.h"
#include "support/signals.h"

namespace {

// A name for failure messages, plus a factory that builds a fresh machine on each call, so every
// run starts from new state.
struct Kind {
    const char* name;
    std::function<std::unique_ptr<Machine>()> make;
};

// The parameter row is captured by value in the lambda and passed to makeEffect as a list holding
// that one row.
template <class M>
Kind kind(const char* name, std::vector<uint8_t> row) {
    return {name, [row] { return std::unique_ptr<Machine>(makeEffect<M>({row})); }};
}

// QrbGlitch appears four times with rows that differ from the first byte on, so each row is tested
// as a separate case.
std::vector<Kind> allKinds() {
    return {
        kind<QrbDelay>("delay", {150, 140, 200, 210, 1, 2, 0, 0, 200, 180}),
        kind<QrbReverb>("reverb", {100, 150, 200, 160, 0}),
        kind<QrbFlange>("flange", {59, 29, 1}),
        kind<QrbEq>("eq", {1, 144, 200, 67, 30, 75, 60, 100, 20}),
        kind<QrbFilter>("filter", {3, 30, 200}),
        kind<QrbDisto>("disto", {60, 180}),
        kind<QrbShaper>("shaper", {100, 150, 200}),
        kind<QrbComp>("comp", {60, 3, 40}),
        kind<QrbGlitch>("glitch gate", {1, 3, 255, 255, 255, 255, 255, 255}),
        kind<QrbGlitch>("glitch loop", {2, 255, 5, 1, 255, 255, 255, 255}),
        kind<QrbGlitch>("glitch hold", {3, 255, 255, 255, 9, 13, 255, 255}),
        kind<QrbGlitch>("glitch stretch", {4, 255, 255, 255, 255, 255, 100, 20}),
    };
}

// A 12,000-frame sine with a one-sample jump on the left channel at frame 5 and on the right at
// frame 3000, giving the effects sharp transients to carry across block edges.
std::vector<float> testSignal() {
    std::vector<float> buffer = sine(12000, 440.0, 0.4f, 97.0);
    left(buffer, 5) += 0.8f;
    right(buffer, 3000) -= 0.8f;
    return buffer;
}

}  // namespace

// The reference is rendered as one block of 12,000 frames. Each split rendering must then match it
// exactly, float for float.
TEST(EffectBlocks, OutputDoesNotDependOnBlockBoundaries) {
    for (const Kind& k : allKinds()) {
        auto whole = k.make();
        std::vector<float> reference = testSignal();
        ASSERT_TRUE(runBlocks(*whole, reference, 12000)) << k.name;
        for (int blockFrames : {1, 7, 441, 4096}) {
            auto split = k.make();
            std::vector<float> buffer = testSignal();
            EXPECT_TRUE(runBlocks(*split, buffer, blockFrames)) << k.name;
            EXPECT_EQ(buffer, reference) << k.name << " in blocks of " << blockFrames;
        }
        // Only the reference is checked for non-finite values; the splits equal it anyway.
        for (float v : reference) ASSERT_TRUE(std::isfinite(v)) << k.name;
    }
}

TEST(EffectBlocks, EveryKindReturnsOneAlsoForZeroFrames) {
    for (const Kind& k : allKinds()) {
        auto machine = k.make();
        std::vector<float> buffer = silence(1);
        // A call with zero frames must still return 1.
        EXPECT_EQ(machine->work(buffer.data(), 0, 1.0f), 1) << k.name;
    }
}
