// Untrusted images: every corrupted file is refused with one line naming the byte and the problem.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "song/song_image.h"
#include "support/files.h"
#include "support/song_builder.h"

namespace {

// A small valid song with every kind of block: Master, drum, sampler with one record, delay.
SongBuilder validSong() {
    // Three ticks long. Slot 0 is the Master, so the drum, sampler and delay take slots 1, 2 and
    // 3; the corruptions below rely on this, with blocks[2] being the sampler and slot 3 the
    // delay.
    SongBuilder builder(3);
    const int drum = builder.addMachine(MachineType::Drum, std::vector<std::vector<uint8_t>>(3, std::vector<uint8_t>(17, 0)));
    SampleRecord record;
    record.slot = 0;
    record.data.assign(130, 0x55);
    record.decodedSize = 1280;
    const int sampler = builder.addSampler({record}, std::vector<std::vector<uint8_t>>(3, std::vector<uint8_t>(10, 0)), 2);
    const int delay = builder.addMachine(MachineType::Delay, {std::vector<uint8_t>(10, 1)});
    // Each connection runs from a slot that works earlier into a later one, and the delay feeds
    // the Master in slot 0. Connecting 3 to 1, or 3 to 3, below breaks that order.
    builder.connect(drum, delay).connect(sampler, delay, 100).connect(delay, 0);
    return builder;
}

// Empty when the image is accepted. A corruption that slips through then fails the search for its
// expected fragment instead of passing.
std::string errorOf(const std::vector<uint8_t>& image) {
    auto result = readSongImage(image);
    const auto* error = std::get_if<ImageError>(&result);
    return error ? error->describe() : std::string();
}

// One way to spoil the valid song. Each test calls make afresh, and expected need only appear
// somewhere in the message.
struct Corruption {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    const char* expected;  // part of the message
};

// Changes the description before it is serialized. The builder still writes every other byte
// consistently, so only the chosen field is wrong.
std::vector<uint8_t> withSong(const std::function<void(SongBuilder&)>& change) {
    SongBuilder builder = validSong();
    change(builder);
    return builder.build();
}

// Edits the finished bytes, for faults the description cannot express, such as a wrong magic or a
// byte patched in place.
std::vector<uint8_t> withBytes(const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> image = validSong().build();
    change(image);
    return image;
}

// Built once on the first call and shared by both refusal tests. For the "tick too long" case,
// 44100 × 60 / (29 × 1) = 91241.4 frames, which the message reports as 91241.
const std::vector<Corruption>& corruptions() {
    static const std::vector<Corruption> table = {
        {"magic", [] { return withBytes([](auto& b) { b[0] = 'X'; }); }, "not a song image"},
        {"no slots", [] { return std::vector<uint8_t>{'Z', 'T', 'K', 0, 137, 4, 1, 0, 0, 0, 0}; }, "no machine slots"},
        {"negative length", [] { return withSong([](auto& s) { s.song().tickCount = -5; }); }, "negative"},
        {"zero tempo", [] { return withSong([](auto& s) { s.song().bpm = 0; }); }, "no tick length"},
        {"tick too long", [] { return withSong([](auto& s) { s.song().bpm = 29; s.song().tpb = 1; }); }, "91241 frames"},
        {"master row tick too long", [] { return withSong([](auto& s) { s.masterRows({255, 255}, {4, 1}, {137, 20}); }); }, "master row 1"},
        {"slot 0 not the Master", [] { return withSong([](auto& s) { s.song().machineTypes[0] = MachineType::Delay; s.song().machineTypes[3] = MachineType::Master; }); }, "not the Master"},
        {"second Master", [] { return withBytes([](auto& b) { b[12] = 0; }); }, "second Master"},
        {"work order not a permutation", [] { return withSong([](auto& s) { s.workOrder({1, 1, 3, 0}); }); }, "twice"},
        {"work order names no slot", [] { return withSong([](auto& s) { s.workOrder({1, 9, 3, 0}); }); }, "slot 9"},
        {"work order ends elsewhere", [] { return withSong([](auto& s) { s.workOrder({0, 1, 2, 3}); }); }, "not the Master"},
        {"connection out of range", [] { return withSong([](auto& s) { s.connect(7, 0); }); }, "does not exist"},
        {"cycle", [] { return withSong([](auto& s) { s.connect(3, 1); }); }, "not before it"},
        {"feedback into itself", [] { return withSong([](auto& s) { s.connect(3, 3); }); }, "not before it"},
        {"too many tracks", [] { return withSong([](auto& s) { s.addMachine(MachineType::Monsta, {std::vector<uint8_t>(40, 0)}, 11); }); }, "11 tracks"},
        {"too many samples", [] { return withSong([](auto& s) {
             // The slots run 0..9, then 0 again. Every slot is in range, so the message must come
             // from the count of eleven, even though slot 0 is also filled twice.
             std::vector<SampleRecord> records(11);
             for (int i = 0; i < 11; ++i) records[i].slot = static_cast<uint8_t>(i % 10);
             s.addSampler(records, {}, 1);
         }); }, "11 sample records"},
        {"sample slot 10", [] { return withSong([](auto& s) { s.song().blocks[2]->samples[0].slot = 10; }); }, "not in 0..9"},
        {"sample slot twice", [] { return withSong([](auto& s) {
             // A second copy of record 0, so slot 0 is filled twice.
             s.song().blocks[2]->samples.push_back(s.song().blocks[2]->samples[0]);
         }); }, "filled twice"},
        {"huge decoded size", [] { return withSong([](auto& s) { s.song().blocks[2]->samples[0].decodedSize = 0xFFFFFFF0u; }); }, "decoded size"},
        {"trailing bytes", [] { return withBytes([](auto& b) { b.push_back(0); }); }, "after the last machine block"},
    };
    return table;
}

}  // namespace

// Writing the parsed description back must give identical bytes, so the reader and the writer
// agree on every field of every block kind.
TEST(ImageValidation, ValidSongPassesAndRoundTrips) {
    const auto image = validSong().build();
    auto result = readSongImage(image);
    ASSERT_TRUE(std::holds_alternative<SongDescription>(result)) << errorOf(image);
    EXPECT_EQ(writeSongImage(std::get<SongDescription>(result)), image);
}

// Every proper prefix, from the empty one up, must be refused. The byte the error names must lie
// inside what was given, or just at its end.
TEST(ImageValidation, RefusesEveryTruncation) {
    const auto image = validSong().build();
    for (size_t length = 0; length < image.size(); ++length) {
        const std::vector<uint8_t> truncated(image.begin(), image.begin() + static_cast<long>(length));
        auto result = readSongImage(truncated);
        ASSERT_TRUE(std::holds_alternative<ImageError>(result)) << "accepted at length " << length;
        EXPECT_LE(std::get<ImageError>(result).offset, length);
    }
}

TEST(ImageValidation, RefusesCorruptedImagesWithAClearReason) {
    for (const Corruption& corruption : corruptions()) {
        const std::string error = errorOf(corruption.make());
        EXPECT_NE(error.find(corruption.expected), std::string::npos)
            << corruption.name << ": got \"" << error << "\"";
        // Calling rfind from position 0 tests whether the message starts with the text, so each
        // message must open with the offending byte.
        EXPECT_EQ(error.rfind("byte ", 0), 0u) << corruption.name;
    }
}

// The tool runs in the temporary directory on a relative name, so its message starts with that
// name. A refused image must leave no output file behind.
TEST(ImageValidation, SongtoolRefusesCorruptedImagesWithOneLineAndExitCode1) {
    TempDir dir;
    for (const Corruption& corruption : corruptions()) {
        writeFile(dir / "bad.img", corruption.make());
        const CommandResult result = runCommand(std::string(SONGTOOL_PATH) + " render bad.img -o bad.wav", dir.path());
        EXPECT_EQ(result.exitCode, 1) << corruption.name;
        // Exactly one newline in standard error means the refusal is a single line.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << corruption.name << ": " << result.err;
        EXPECT_NE(result.err.find("bad.img: byte "), std::string::npos) << corruption.name << ": " << result.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "bad.wav")) << corruption.name;
    }
}
