// Random parameter rows, every byte value included, must never fault and never put an
// infinite or NaN sample into the block, whatever the kind.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "instruments_support.h"
#include "machines/qrb_bandsaw.h"
#include "machines/qrb_drum.h"
#include "machines/qrb_monsta.h"
#include "machines/qrb_sampler.h"
#include "machines/qrb_sweep.h"
#include "machines/qrb_sweep_b.h"

using namespace instruments;

namespace {

constexpr int kRows = 120;

std::vector<std::vector<uint8_t>> randomRows(int bytes, std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::vector<uint8_t>> rows(kRows, std::vector<uint8_t>(static_cast<size_t>(bytes)));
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

}  // namespace

TEST(InstrumentRandomRows, EveryKindStaysFinite) {
    struct Kind {
        const char* name;
        int globals;  // row bytes = globals + perTrack × tracks
        int perTrack;
        int tracks;
        std::unique_ptr<Machine> (*make)(const uint8_t* data, int tracks);
    };
    const std::vector<Kind> kinds = {
        {"drum", 17, 0, 1, [](const uint8_t* d, int) -> std::unique_ptr<Machine> { return std::make_unique<QrbDrum>(kRows, d); }},
        {"sweep", 11, 0, 1, [](const uint8_t* d, int) -> std::unique_ptr<Machine> { return std::make_unique<QrbSweep>(kRows, d); }},
        {"monsta", 29, 1, 2, [](const uint8_t* d, int t) -> std::unique_ptr<Machine> { return std::make_unique<QrbMonsta>(kRows, d, t); }},
        {"bandsaw", 13, 1, 2, [](const uint8_t* d, int t) -> std::unique_ptr<Machine> { return std::make_unique<QrbBandsaw>(kRows, d, t); }},
        {"sweep_b", 17, 1, 2, [](const uint8_t* d, int t) -> std::unique_ptr<Machine> { return std::make_unique<QrbSweepB>(kRows, d, t); }},
    };
    for (const Kind& kind : kinds) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::string(kind.name) + " seed " + std::to_string(seed));
            std::mt19937 random(seed);
            initTables();
            const std::vector<uint8_t> data = columnMajor(randomRows(kind.globals + kind.perTrack * kind.tracks, random));
            std::unique_ptr<Machine> machine = kind.make(data.data(), kind.tracks);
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
        std::vector<uint8_t> block = {2};
        for (uint8_t slot = 0; slot < 2; ++slot) {
            const SampleRecord record = gsmRecord(slot, 2 + slot);
            block.push_back(record.slot);
            for (uint32_t v : {static_cast<uint32_t>(record.data.size()), record.decodedSize}) {
                for (int b = 0; b < 4; ++b) block.push_back(static_cast<uint8_t>(v >> (8 * b)));
            }
            uint8_t format[CodecFormat::kBytes];
            record.codecFormat.write(format);
            block.insert(block.end(), format, format + CodecFormat::kBytes);
            block.insert(block.end(), record.data.begin(), record.data.end());
        }
        std::vector<std::vector<uint8_t>> rows = randomRows(10, random);
        for (auto& r : rows) {
            r[1] %= 3;  // slots 0, 1 and the empty 2
            r[6] %= 3;
        }
        const std::vector<uint8_t> data = columnMajor(rows);
        block.insert(block.end(), data.begin(), data.end());
        QrbSampler sampler(kRows, block.data(), 2);
        playThrough(sampler, random);
    }
}
