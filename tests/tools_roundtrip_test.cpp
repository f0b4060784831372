// Image → decompiled source → image, byte for byte, for the guide's example, for odd images
// built in memory and for random valid images.
#include <gtest/gtest.h>

#include <random>

#include "song/machine_kinds.h"
#include "support/files.h"
#include "support/song_builder.h"
#include "support/song_sources.h"
#include "tools/songtool/language/decompile.h"
#include "tools/songtool/language/parameter_names.h"

namespace {

// Decompiles into a fresh directory (side files included) and compiles the source file back.
std::vector<uint8_t> roundTrip(const std::vector<uint8_t>& image, std::string* sourceText = nullptr) {
    // A refused input image is reported as a test failure and yields an empty vector, so the
    // caller's byte comparison fails as well instead of the test crashing on a bad variant access.
    auto read = readSongImage(image);
    if (auto* error = std::get_if<ImageError>(&read)) {
        ADD_FAILURE() << "the test image is not valid: " << error->describe();
        return {};
    }
    TempDir dir;
    const DecompiledSource source = decompileSong(std::get<SongDescription>(read), "song_");
    for (const auto& [name, bytes] : source.sideFiles) writeFile(dir / name, bytes);
    writeFile(dir / "song.toml", std::vector<uint8_t>(source.text.begin(), source.text.end()));
    // The text is handed out before compiling so that callers can print it when the bytes differ,
    // not only when compiling fails.
    if (sourceText != nullptr) *sourceText = source.text;
    auto compiled = compileSongFile((dir / "song.toml").string(), "");
    if (auto* error = std::get_if<SourceError>(&compiled)) {
        ADD_FAILURE() << error->describe() << "\n" << source.text;
        return {};
    }
    return writeSongImage(std::get<CompiledSong>(compiled).song);
}

// The bytes follow i × 7 + slot, for example 9, 16, 23 … for slot 9, wrapping at 256. This keeps
// records in different slots distinct, but they are not a real codec stream. The value 4479
// differs from the 4478 that encodeGsmSample writes, so the round trip only passes if the stored
// format is carried through as it is.
SampleRecord oddRecord(uint8_t slot, size_t bytes, uint32_t decodedSize) {
    SampleRecord record;
    record.slot = slot;
    record.decodedSize = decodedSize;
    record.codecFormat.averageBytesPerSecond = 4479;
    for (size_t i = 0; i < bytes; ++i) record.data.push_back(static_cast<uint8_t>(i * 7 + slot));
    return record;
}

// Builds count rows of bytes cells, all set to fill; for example, rows(3, 9, 128) gives three rows
// of nine bytes of 128.
std::vector<std::vector<uint8_t>> rows(int count, int bytes, uint8_t fill = kNoValue) {
    return std::vector<std::vector<uint8_t>>(static_cast<size_t>(count), std::vector<uint8_t>(static_cast<size_t>(bytes), fill));
}

// A random valid image: random kinds, tracks, rows, windows, graph and master track.
std::vector<uint8_t> randomImage(std::mt19937& random) {
    // uniform_int_distribution includes both ends, so pick(0, 2) == 0 holds about one time in
    // three.
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const int ticks = pick(0, 80);
    SongBuilder builder(ticks, pick(30, 255), pick(1, 8));
    const int machines = pick(0, 8);
    for (int m = 0; m < machines; ++m) {
        int number = pick(1, 22);
        if (number == 21) number = 11;    // a kind without code
        if (number == 22) number = 200;   // a type number beyond the table
        const auto type = static_cast<MachineType>(number);
        // Types with no machine block get only an empty slot that holds the type number, whether
        // the number is 11, 200 or any other such number.
        if (!hasMachineBlock(type)) {
            builder.addEmptySlot(number);
            continue;
        }
        const MachineLayout& layout = *machineLayout(type);
        // Kinds that take tracks may get up to kMaxTracks tracks; for the other kinds 0 to 3 are
        // still drawn, so odd track counts are exercised too.
        const int tracks = layout.takesTracks ? pick(0, kMaxTracks) : pick(0, 3);
        const int bytes = rowBytes(type, tracks);
        // In about one case in three the row count is random (0 to 40). Otherwise it is one row
        // per tick for note-playing kinds and a single row for the rest, so row counts both match
        // and differ from the tick count.
        const int count = pick(0, 2) == 0 ? pick(0, 40) : (playsNotes(type) ? ticks : 1);
        std::vector<std::vector<uint8_t>> data(static_cast<size_t>(count));
        for (auto& row : data) {
            for (int j = 0; j < bytes; ++j) {
                // Mostly empty cells, as in real songs, so that bars repeat and decompile to patterns.
                const int kind = pick(0, 9);
                // Draws of 0 to 5 (six in ten) give the column's empty byte, 6 and 7 give a random
                // byte, and 8 and 9 give 0x41, so identical cells recur often.
                row.push_back(static_cast<uint8_t>(kind < 6 ? columnInfo(type, j).emptyByte : kind < 8 ? pick(0, 255) : 0x41));
            }
        }
        // first and last are drawn independently, so last may fall below first. The test skips any
        // image that the reader refuses.
        const int first = pick(0, 3) == 0 ? 0 : pick(0, 100);
        const int last = pick(0, 3) == 0 ? 65535 : pick(0, 200);
        if (type == MachineType::Sampler) {
            std::vector<SampleRecord> records;
            const int samples = pick(0, 3);
            // Records come in descending slots 9, 8, 7, each with 0 to 140 filler bytes and a
            // decoded size of 0 or 1.
            for (int k = 0; k < samples; ++k) records.push_back(oddRecord(static_cast<uint8_t>(9 - k), pick(0, 140), pick(0, 1)));
            builder.addSampler(records, data, tracks, first, last);
        } else {
            builder.addMachine(type, data, tracks, first, last);
        }
    }
    // Slot 0 is the Master, so the added machines sit in slots 1 to n − 1, and connections need n
    // > 1.
    const int n = builder.song().machineCount();
    // Connections only from lower to higher slots (the default work order) or into the Master.
    const int connections = n > 1 ? pick(0, 6) : 0;
    for (int k = 0; k < connections; ++k) {
        const int source = pick(1, n - 1);
        // Half the time, and only when a higher slot exists, the target is a later machine;
        // otherwise it is the Master. For example, with n = 4 and source 3, the target is always
        // 0.
        const int target = source + 1 < n && pick(0, 1) == 0 ? pick(source + 1, n - 1) : 0;
        builder.connect(source, target, pick(0, 255));
    }
    if (pick(0, 2) == 0) {
        const int masterRows = pick(0, 5);
        std::vector<uint8_t> volume, tpb, bpm;
        for (int k = 0; k < masterRows; ++k) {
            volume.push_back(static_cast<uint8_t>(pick(0, 255)));
            // tpb is drawn from only two values and bpm from 255 or 30 to 254, which keeps the
            // master rows within what a valid image holds.
            tpb.push_back(pick(0, 1) ? 255 : 4);
            bpm.push_back(pick(0, 1) ? 255 : static_cast<uint8_t>(pick(30, 254)));
        }
        builder.masterRows(volume, tpb, bpm);
    }
    return builder.build();
}

}  // namespace

TEST(ToolsRoundTrip, TheGuideExampleInBothArrangements) {
    const std::string example = formatExample();
    for (const char* arrangement : {"full", "short"}) {
        SCOPED_TRACE(arrangement);
        const std::vector<uint8_t> image = writeSongImage(compileOrFail(example, arrangement).song);
        std::string text;
        EXPECT_EQ(roundTrip(image, &text), image);
        // Repeated bars become one pattern placed with a count.
        EXPECT_NE(text.find(" x"), std::string::npos) << text;
    }
}

TEST(ToolsRoundTrip, OddImagesOfTheFormat) {
    // Each image is paired with a description that SCOPED_TRACE prints when its round trip fails.
    std::vector<std::pair<const char*, std::vector<uint8_t>>> images;
    {
        // Zero ticks and no machines: only the Master slot.
        SongBuilder song(0);
        images.emplace_back("the Master alone, no ticks", song.build());
    }
    {
        SongBuilder song(37, 125, 3);
        // Master rows are given but empty.
        song.masterRows({}, {}, {});
        // A Monsta with 3 tracks, a window of 5 to 700 that reaches beyond the 37 ticks, and two
        // row bytes overwritten after building.
        const int monsta = song.addMachine(MachineType::Monsta, rows(37, 29 + 3), 3, 5, 700);
        song.song().blocks[monsta]->rows[29] = 0x40;      // a raw note byte
        song.song().blocks[monsta]->rows[40 * 1 + 30] = 0x4D;
        const int eq = song.addMachine(MachineType::Eq, rows(3, 9, 128), 1, 2, 3);   // an effect with rows and a window
        // Type numbers 12 and 99 get slots with no machine block.
        song.addEmptySlot(12);
        song.addEmptySlot(99);
        // A delay with no tracks and no window arguments, so the builder's defaults are used.
        const int delay = song.addMachine(MachineType::Delay, rows(1, 10, 0), 0);
        // The same pair monsta → eq is connected twice, at levels 0 and 255, so duplicate
        // connections and level 0 must survive.
        song.connect(monsta, eq, 0).connect(monsta, eq, 255).connect(eq, delay, 17).connect(delay, 0, 254);
        images.emplace_back("no master rows, tracks 0 and 3, raw notes, kinds without code", song.build());
    }
    {
        SongBuilder song(70000, 137, 4);
        song.addMachine(MachineType::Reverb, rows(1, 5, 3), 1);
        // Seven drum tracks with a window of 0 to 0.
        song.addMachine(MachineType::Drum, rows(3, 17), 7, 0, 0);
        images.emplace_back("more ticks than rows can hold", song.build());
    }
    {
        SongBuilder song(20);
        // Three records in slots 4, 0 and 9, in that order, with 130, 3 and 0 data bytes, on 30
        // rows over 20 ticks.
        song.addSampler({oddRecord(4, 130, 1280), oddRecord(0, 3, 0), oddRecord(9, 0, 0)}, rows(30, 10, 0), 2, 1, 9);
        song.song().blocks[1]->rows[7] = 255;   // a sampler byte of 255 is a value
        // The second record gets an arbitrary codec format, which must be carried through as it
        // is.
        song.song().blocks[1]->samples[1].codecFormat = CodecFormat{1, 2, 8000, 1, 2, 3, 4, 5};
        images.emplace_back("sampler records in any slot order, any format, more rows than ticks", song.build());
    }
    {
        SongBuilder song(4);
        std::vector<std::vector<uint8_t>> voice = rows(4, 10, 0);
        voice[1] = {0x41, 255, 0, 0, 0, 0x41, 255, 90, 0, 0};   // feeds on both tracks, one with a volume
        voice[2] = {0x42, 255, 0, 0, 0, 0x41, 254, 0, 0, 0};    // not feeds: another note, another slot
        song.addSampler({}, voice, 2, 1, 5);
        images.emplace_back("a sampler's feeds", song.build());
    }
    {
        SongBuilder song(16);
        const int a = song.addMachine(MachineType::Filter, rows(1, 3, 1));
        const int b = song.addMachine(MachineType::Sweep, rows(16, 11, 0));
        song.connect(b, a).connect(a, 0);
        // Slot 2 feeds slot 1 here, against the lower-to-higher default, so the order is given
        // explicitly and must come back the same.
        song.workOrder({2, 1, 0});
        images.emplace_back("a given work order", song.build());
    }
    for (const auto& [what, image] : images) {
        SCOPED_TRACE(what);
        std::string text;
        EXPECT_EQ(roundTrip(image, &text), image) << text;
        if (std::string(what) == "a sampler's feeds") {
            EXPECT_NE(text.find("feed .    feed  .     90"), std::string::npos) << text;
        }
    }
}

TEST(ToolsRoundTrip, RandomValidImages) {
    // A fixed seed gives the same 300 images on every run, and a failure names the index of the
    // image.
    std::mt19937 random(20110405);
    int tried = 0;
    for (int k = 0; k < 300; ++k) {
        const std::vector<uint8_t> image = randomImage(random);
        // Images the reader refuses are skipped. The final check requires more than 250 of the 300
        // to be valid, so the generator keeps producing useful cases.
        if (std::holds_alternative<ImageError>(readSongImage(image))) continue;
        ++tried;
        std::string text;
        const std::vector<uint8_t> back = roundTrip(image, &text);
        // ASSERT stops at the first mismatch, so only one image's source text is printed.
        ASSERT_EQ(back, image) << "image " << k << "\n" << text;
    }
    EXPECT_GT(tried, 250);
}
