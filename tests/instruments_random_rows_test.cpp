// Random parameter rows, every byte value included, must never fault and never put an
// infinite or NaN sample into the block, whatever the kind.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "machines/qrb_bandsaw.h"
#include "machines/qrb_drum.h"
#include "machines/qrb_monsta.h"
#include "machines/qrb_sampler.h"
#include "machines/qrb_sweep.h"
#include "machines/qrb_sweep_b.h"
#include "support/gsm_samples.h"
#include "support/machines.h"

namespace {

constexpr int kRows = 120;

Rows randomRows(int bytes, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    Rows rows(kRows, std::vector<uint8_t>(static_cast<size_t>(bytes)));
    for (auto& r : rows) {
        for (auto& b : r) b = static_cast<uint8_t>(byte(random));
    }
    return rows;
}

// Ticks through every row, rendering blocks of varying length; the output stays finite.
void playThrough(Machine& machine, std::mt19937& random) {
    std::uniform_int_distribution<int> length(1, 1500);
    std::vector<float> block(2 * 1500);
    for (int tick = 0; tick < kRows + 10; ++tick) {
        machine.tick();
        const int frames = length(random);
        machine.work(block.data(), frames, 1.0f);
        for (int v = 0; v < 2 * frames; ++v) ASSERT_TRUE(std::isfinite(block[static_cast<size_t>(v)])) << tick << " " << v;
    }
}

template <class M>
std::unique_ptr<Machine> build(const MachineBlock& block) {
    return std::make_unique<M>(block);
}

}  // namespace

TEST(InstrumentRandomRows, EveryKindStaysFinite) {
    struct Kind {
        const char* name;
        int globals;  // row bytes = globals + perTrack × tracks
        int perTrack;
        int tracks;
        std::unique_ptr<Machine> (*make)(const MachineBlock& block);
    };
    const std::vector<Kind> kinds = {
        {"drum", 17, 0, 1, build<QrbDrum>},      {"sweep", 11, 0, 1, build<QrbSweep>},
        {"monsta", 29, 1, 2, build<QrbMonsta>},  {"bandsaw", 13, 1, 2, build<QrbBandsaw>},
        {"sweep_b", 17, 1, 2, build<QrbSweepB>},
    };
    for (const Kind& kind : kinds) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::string(kind.name) + " seed " + std::to_string(seed));
            std::mt19937 random(seed);
            initTables();
            std::unique_ptr<Machine> machine =
                kind.make(machineBlock(randomRows(kind.globals + kind.perTrack * kind.tracks, random), kind.tracks));
            playThrough(*machine, random);
        }
    }
}

TEST(InstrumentRandomRows, SamplerStaysFiniteAndInBounds) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        initTables();
        // Two short samples in slots 0 and 1: random slot bytes mostly name empty slots.
        Rows rows = randomRows(10, random);
        for (auto& r : rows) {
            r[1] %= 3;  // slots 0, 1 and the empty 2
            r[6] %= 3;
        }
        MachineBlock block = machineBlock(rows, 2);
        block.samples = {gsmRecord(0, 2), gsmRecord(1, 3)};
        QrbSampler sampler(block);
        playThrough(sampler, random);
    }
}
