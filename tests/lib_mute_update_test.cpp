// Mutes act from the next tick on and match songtool's stems; a pass ahead keeps the tails that
// mutes left; an edited song goes on exactly as a fresh render of it.
#include <gtest/gtest.h>

#include <variant>

#include "lib_support.h"
#include "song/song_image.h"
#include "support/files.h"

namespace {

constexpr int64_t kTickFrames = 4828;
constexpr int64_t kBarFrames = 16 * kTickFrames;
constexpr int kVoice = 5;  // monsta5 in the compo edit: it plays from the first bar on

// The sample data of a 16-bit WAV file.
std::vector<int16_t> wavSamples(const std::vector<uint8_t>& file) {
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | static_cast<uint32_t>(file[at + 7]) << 24;
        if (std::equal(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + 4), "data")) {
            std::vector<int16_t> samples(std::min<size_t>(size, file.size() - at - 8) / 2);
            for (size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<int16_t>(file[at + 8 + 2 * i] | file[at + 9 + 2 * i] << 8);
            }
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk";
    return {};
}

TEST(LibraryMutes, AMuteBeforeASeekToZeroGivesSongtoolsStem) {
    TempDir dir;
    const CommandResult stem = runCommand(std::string(SONGTOOL_PATH) + " render " + shellQuote(imagePath(Piece::Compo)) + " --mute " +
                                              std::to_string(kVoice) + " --to b9 -o stem.wav",
                                          dir.path());
    ASSERT_EQ(stem.exitCode, 0) << stem.err;
    const std::vector<int16_t> expected = wavSamples(readFile(dir / "stem.wav"));
    ASSERT_EQ(static_cast<int64_t>(expected.size()), 2 * 8 * kBarFrames);

    const Song song = openPiece(Piece::Compo);
    ASSERT_TRUE(song);
    EXPECT_EQ(lantern_get_muted(song.get(), kVoice), 0);
    ASSERT_EQ(lantern_set_muted(song.get(), kVoice, 1), LANTERN_OK);
    EXPECT_EQ(lantern_get_muted(song.get(), kVoice), 1);
    ASSERT_EQ(lantern_seek_frame(song.get(), 0), LANTERN_OK);
    const std::vector<int16_t> muted = render(song.get(), 8 * kBarFrames, 3001);
    EXPECT_TRUE(muted == expected);
    EXPECT_FALSE(muted == offlinePrefix(pieceImage(Piece::Compo), 8 * kBarFrames)) << "the voice is heard in the first bars";
}

class MuteInPlay : public testing::TestWithParam<int> {};

// A mute set inside a tick leaves the rest of that tick as it was; from the next tick on the song
// is what a seek there with the mute set gives. Unmuted again, the tails stay until a seek.
TEST_P(MuteInPlay, ActsFromTheNextTickOn) {
    const std::vector<uint8_t> image = pieceImage(Piece::Compo);
    const std::vector<int16_t> clean = offlinePrefix(image, 8 * kBarFrames);
    const int64_t tick = 5 * 16 + 2;                   // inside bar 6
    const int64_t muteAt = tick * kTickFrames + 1000;  // 1,000 frames into the tick
    const int64_t nextTick = (tick + 1) * kTickFrames;

    const Song song = openImage(image, GetParam());
    ASSERT_TRUE(song);
    ASSERT_TRUE(render(song.get(), muteAt, 4096) == slice(clean, 0, muteAt));
    ASSERT_EQ(lantern_set_muted(song.get(), kVoice, 1), LANTERN_OK);
    EXPECT_TRUE(render(song.get(), nextTick - muteAt, 777) == slice(clean, muteAt, nextTick - muteAt));
    const std::vector<int16_t> mutedOn = render(song.get(), kBarFrames, 1024);

    const Song fresh = openImage(image, 0);
    ASSERT_TRUE(fresh);
    lantern_set_muted(fresh.get(), kVoice, 1);
    ASSERT_EQ(lantern_seek_frame(fresh.get(), nextTick), LANTERN_OK);
    EXPECT_TRUE(mutedOn == render(fresh.get(), kBarFrames));
    EXPECT_FALSE(mutedOn == slice(clean, nextTick, kBarFrames));

    // Unmuted, the engine goes on from what was played; a seek goes back to the clean song.
    lantern_set_muted(song.get(), kVoice, 0);
    render(song.get(), 3 * kTickFrames);
    ASSERT_EQ(lantern_seek_frame(song.get(), 2 * kBarFrames + 17), LANTERN_OK);
    EXPECT_TRUE(render(song.get(), kBarFrames) == slice(clean, 2 * kBarFrames + 17, kBarFrames));
}

// Passing the song ahead moves the engine away from a muted output; the output goes on with
// the tails it had.
TEST_P(MuteInPlay, APassAheadKeepsTheTails) {
    const std::vector<uint8_t> image = pieceImage(Piece::Compo);
    const Song passed = openImage(image, GetParam()), plain = openImage(image, GetParam());
    ASSERT_TRUE(passed && plain);
    for (lantern_song* song : {passed.get(), plain.get()}) {
        lantern_set_muted(song, kVoice, 1);
        ASSERT_EQ(lantern_seek_frame(song, 3 * kBarFrames + 5), LANTERN_OK);
        render(song, 2 * kTickFrames + 11);
        lantern_set_muted(song, kVoice, 0);  // from the next tick: the tails ring on
        render(song, kTickFrames);
    }
    const int32_t ticks = lantern_tick_count(passed.get());
    EXPECT_EQ(lantern_prepare(passed.get(), 0), ticks - 3 * 16);
    EXPECT_EQ(lantern_prepare(passed.get(), 40), ticks - 3 * 16 - 40);
    lantern_position at{};
    lantern_get_position(passed.get(), &at);
    EXPECT_EQ(at.frame, 3 * kBarFrames + 5 + 3 * kTickFrames + 11);
    EXPECT_TRUE(render(passed.get(), 2 * kBarFrames) == render(plain.get(), 2 * kBarFrames));
}

INSTANTIATE_TEST_SUITE_P(KeepAudio, MuteInPlay, testing::Values(1, 0),
                         [](const auto& info) { return info.param ? "KeepingAudio" : "WithoutAudio"; });

// The compo edit with one change: a new note for the voice at `tick`, or (tick < 0) a graph
// without the last connection.
std::vector<uint8_t> editedCompo(int tick) {
    SongDescription song = std::get<SongDescription>(readSongImage(pieceImage(Piece::Compo)));
    if (tick < 0) {
        song.connections.pop_back();
    } else {
        MachineBlock& block = *song.blocks[kVoice];
        const size_t rowBytes = block.rows.size() / static_cast<size_t>(block.rowCount);
        uint8_t& note = block.rows[static_cast<size_t>(tick) * rowBytes + 29];  // the first track's note
        note = note == 0x35 ? 0x37 : 0x35;
    }
    std::vector<uint8_t> image = writeSongImage(song);
    EXPECT_TRUE(std::holds_alternative<SongDescription>(readSongImage(image)));
    return image;
}

struct Edit {
    const char* name;
    int keepAudio;
    int64_t position;  // where the song stands when it is edited
    int tick;          // the edit's tick; -1 another graph
    int expectedFirstChange;
};

void PrintTo(const Edit& edit, std::ostream* out) { *out << edit.name; }

class Update : public testing::TestWithParam<Edit> {};

TEST_P(Update, GoesOnAsAFreshRenderOfTheEditedSong) {
    const Edit edit = GetParam();
    const std::vector<uint8_t> edited = editedCompo(edit.tick);
    const Song song = openPiece(Piece::Compo, edit.keepAudio);
    ASSERT_TRUE(song);
    render(song.get(), edit.position + 3 * kBarFrames, 4096);  // passed beyond the position
    ASSERT_EQ(lantern_seek_frame(song.get(), edit.position - 2 * kTickFrames), LANTERN_OK);
    render(song.get(), 2 * kTickFrames, 1000);

    lantern_error error{};
    EXPECT_EQ(lantern_update(song.get(), edited.data(), edited.size(), &error), edit.expectedFirstChange) << error.message;
    lantern_position at{};
    lantern_get_position(song.get(), &at);
    EXPECT_EQ(at.frame, edit.position);

    const Song fresh = openImage(edited, 0);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(lantern_seek_frame(fresh.get(), edit.position), LANTERN_OK);
    const std::vector<int16_t> expected = render(fresh.get(), 4 * kBarFrames);
    EXPECT_TRUE(render(song.get(), 4 * kBarFrames, 3333) == expected);
    // A seek back before the change finds the edit too.
    ASSERT_EQ(lantern_seek_frame(song.get(), edit.position), LANTERN_OK);
    EXPECT_TRUE(render(song.get(), 4 * kBarFrames, 4096) == expected);
}

INSTANTIATE_TEST_SUITE_P(Edits, Update,
                         testing::Values(Edit{"NoteAheadKeepingAudio", 1, 3 * kBarFrames + 1001, 6 * 16 + 3, 6 * 16 + 3},
                                         Edit{"NoteAheadWithoutAudio", 0, 3 * kBarFrames + 1001, 6 * 16 + 3, 6 * 16 + 3},
                                         Edit{"NoteBehindKeepingAudio", 1, 9 * kBarFrames + 4828 + 7, 5 * 16, 5 * 16},
                                         Edit{"NoteBehindWithoutAudio", 0, 9 * kBarFrames + 4828 + 7, 5 * 16, 5 * 16},
                                         Edit{"AnotherGraph", 1, 4 * kBarFrames + 99, -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
