// Every note-playing kind renders through songtool from a small image and is heard.
#include <gtest/gtest.h>

#include "machines/qrb_drum.h"
#include "machines/qrb_monsta.h"
#include "support/files.h"
#include "support/gsm_samples.h"
#include "support/song_builder.h"

namespace {

// Sets both the number of rows in every image and the length songtool renders; rows() writes index
// 8, so this must stay above 8.
constexpr int kTicks = 16;

// kTicks rows: `first` at tick 0, `later` at tick 8, NO_VALUE rows between.
std::vector<std::vector<uint8_t>> rows(int bytes, std::vector<uint8_t> first, std::vector<uint8_t> later) {
    // Every row starts as emptyRow(bytes); the two given rows are moved in whole, so their widths
    // are whatever the caller built, not padded to bytes.
    std::vector<std::vector<uint8_t>> all(kTicks, emptyRow(bytes));
    all[0] = std::move(first);
    all[8] = std::move(later);
    return all;
}

std::vector<uint8_t> drumImage() {
    SongBuilder song(kTicks);
    const std::vector<uint8_t> strike = {31, 3, 40, 128, 60, 64, 30, 100, 20, 128, 30, 64, 20, 64, 254, 200, 150};
    // The second strike leaves every parameter at its empty value and sets only the tone and noise
    // trigger bytes, so the drum is struck again at tick 8.
    std::vector<uint8_t> again = emptyRow(QrbDrum::kRowBytes);
    again[QrbDrum::ToneTrigger] = 200;
    again[QrbDrum::NoiseTrigger] = 100;
    // addMachine returns the slot index that connect needs; each image here links its one machine
    // to slot 0.
    const int slot = song.addMachine(MachineType::Drum, rows(QrbDrum::kRowBytes, strike, again));
    song.connect(slot, 0);
    return song.build();
}

std::vector<uint8_t> monstaImage() {
    SongBuilder song(kTicks);
    // 29 global bytes; withNotes adds the note 0x41, giving the 30-byte rows passed to rows().
    const std::vector<uint8_t> patch = {4,  2,   200, 128, 3,  100, 140, 5,   120, 116, 128, 1,  128, 30, 1,
                                        10, 200, 5,   20,  1,  10,  100, 5,   10,  160, 100, 128, 0,  128};
    const auto later = withNotes(emptyRow(QrbMonsta::kGlobals), {0x48});
    const int slot = song.addMachine(MachineType::Monsta, rows(30, withNotes(patch, {0x41}), later));
    song.connect(slot, 0);
    return song.build();
}

std::vector<uint8_t> samplerImage() {
    SongBuilder song(kTicks);
    const std::vector<uint8_t> first = {0x41, 0, 0, 0, 0};
    // Track bytes are note, slot, volume, effect, effect value: the later note plays slot 1 at
    // volume 200 with effect 9 at 64, a start offset of 6,400 × 64 / 255 = 1,606 samples for a
    // 20-block record of 320 samples per block.
    const std::vector<uint8_t> later = {0x51, 1, 200, 9, 64};
    const int slot = song.addSampler({gsmRecord(0, 40), gsmRecord(1, 20, 660.0)}, rows(5, first, later), 1);
    song.connect(slot, 0);
    return song.build();
}

std::vector<uint8_t> sweepImage() {
    SongBuilder song(kTicks);
    // Byte 10 is the note; the later row sets only that byte.
    const std::vector<uint8_t> first = {2, 1, 200, 100, 130, 1, 40, 100, 60, 100, 0x41};
    std::vector<uint8_t> later = emptyRow(11);
    later[10] = 0x48;
    const int slot = song.addMachine(MachineType::Sweep, rows(11, first, later));
    song.connect(slot, 0);
    return song.build();
}

std::vector<uint8_t> bandsawImage() {
    SongBuilder song(kTicks);
    const std::vector<uint8_t> globals = {128, 132, 1, 5, 160, 10, 10, 1, 60, 40, 30, 128, 50};
    // Thirteen globals plus one note make the 14-byte rows; sweepBImage below does the same with
    // 17 plus 1.
    const auto later = withNotes(emptyRow(13), {0x48});
    const int slot = song.addMachine(MachineType::Bandsaw, rows(14, withNotes(globals, {0x41}), later));
    song.connect(slot, 0);
    return song.build();
}

std::vector<uint8_t> sweepBImage() {
    SongBuilder song(kTicks);
    const std::vector<uint8_t> globals = {128, 2, 4, 200, 150, 132, 1, 5, 160, 10, 10, 1, 60, 40, 30, 128, 50};
    const auto later = withNotes(emptyRow(17), {0x48});
    const int slot = song.addMachine(MachineType::SweepB, rows(18, withNotes(globals, {0x41}), later));
    song.connect(slot, 0);
    return song.build();
}

}  // namespace

TEST(InstrumentRender, EveryKindIsHeardThroughSongtool) {
    struct Case {
        const char* name;
        std::vector<uint8_t> (*image)();
    };
    const TempDir dir;
    for (const Case& c : {Case{"drum", drumImage}, Case{"monsta", monstaImage}, Case{"sampler", samplerImage},
                          Case{"sweep", sweepImage}, Case{"bandsaw", bandsawImage}, Case{"sweep_b", sweepBImage}}) {
        SCOPED_TRACE(c.name);
        const auto image = dir / (std::string(c.name) + ".img");
        const auto wav = dir / (std::string(c.name) + ".wav");
        writeFile(image, c.image());
        // Songtool's own output is discarded; only its exit status is checked, and the WAV it
        // wrote is read back below.
        const std::string command =
            std::string(SONGTOOL_PATH) + " render " + image.string() + " -o " + wav.string() + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);

        const std::vector<uint8_t> file = readFile(wav);
        // 16 ticks × 4,828 frames = 77,248 frames.
        const size_t frames = static_cast<size_t>(kTicks) * 4828;  // 137 bpm, 4 ticks per beat
        // A 44-byte WAV header, then 4 bytes per frame: two 16-bit channels.
        ASSERT_EQ(file.size(), 44 + frames * 4);
        int16_t loudest = 0;
        size_t nonzero = 0;
        // Samples are read as little-endian 16-bit values from just past the header; the at + 1
        // bound never reads past the last byte.
        for (size_t at = 44; at + 1 < file.size(); at += 2) {
            const auto v = static_cast<int16_t>(file[at] | file[at + 1] << 8);
            loudest = std::max<int16_t>(loudest, static_cast<int16_t>(std::abs(v)));
            if (v != 0) ++nonzero;
        }
        EXPECT_GT(loudest, 1000);
        // nonzero counts samples on both channels, so with 77,248 frames the test needs more than
        // 7,724 nonzero samples out of 154,496.
        EXPECT_GT(nonzero, frames / 10);
    }
}
