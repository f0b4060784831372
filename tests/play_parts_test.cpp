// The parts of songtool play below the session: checkpoints, where two versions of a song part,
// and the keys.
#include <gtest/gtest.h>

#include <vector>

#include "engine/checkpoint_store.h"
#include "support/busy_song.h"
#include "support/renders.h"
#include "tools/songtool/play/play_keys.h"
#include "song/song_diff.h"

namespace {

constexpr int kTicks = 96;
constexpr int kTickFrames = 4828;

std::vector<int16_t> slice(const std::vector<int16_t>& samples, int tick, int ticks) {
    const auto from = samples.begin() + 2 * static_cast<std::ptrdiff_t>(tick) * kTickFrames;
    return {from, from + 2 * static_cast<std::ptrdiff_t>(ticks) * kTickFrames};
}

// Renders `ticks` ticks from the newest checkpoint at or before `tick`, in an engine of `song`.
std::vector<int16_t> fromCheckpoint(const CheckpointStore& store, const SongDescription& song, int tick, int ticks) {
    const CheckpointStore::Checkpoint checkpoint = store.newestAtOrBefore(tick);
    EXPECT_EQ(checkpoint.tick, tick);
    auto engine = startEngine(song);
    engine->restore(*checkpoint.state);
    return renderTicks(*engine, ticks);
}

}  // namespace

TEST(CheckpointStore, KeepsTheRendersStateAtEveryBarAndFollowsAnEdit) {
    const SongDescription song = busySong(kTicks);
    const std::vector<int16_t> offline = renderOffline(song);
    auto start = startEngine(song);
    CheckpointStore store(*start, 16, size_t{1} << 30);
    store.waitFor(kTicks);
    EXPECT_EQ(store.count(), 7u);
    EXPECT_EQ(store.newestAtOrBefore(47).tick, 32);
    EXPECT_TRUE(fromCheckpoint(store, song, 48, 16) == slice(offline, 48, 16));

    // The second half changes: what was kept before tick 40 holds, the rest follows the edit.
    SongDescription edited = song;
    MachineBlock& monsta = *edited.blocks[2];
    const int bytes = static_cast<int>(monsta.rows.size()) / monsta.rowCount;
    for (int t = 40; t < kTicks; t += 4) monsta.rows[static_cast<size_t>(t) * bytes + bytes - 1] = 0x31;
    const std::vector<int16_t> offlineEdited = renderOffline(edited);
    ASSERT_FALSE(slice(offline, 64, 16) == slice(offlineEdited, 64, 16));
    auto editedStart = startEngine(edited);
    store.songChanged(*editedStart, 40);
    EXPECT_EQ(store.newestAtOrBefore(40).tick, 32);
    store.waitFor(kTicks);
    EXPECT_EQ(store.count(), 7u);
    EXPECT_TRUE(fromCheckpoint(store, edited, 64, 16) == slice(offlineEdited, 64, 16));
}

TEST(SongDiff, FindsTheFirstTickThatCanSoundDifferent) {
    const SongDescription song = busySong(kTicks);
    struct Case {
        const char* what;
        void (*edit)(SongDescription&);
        std::optional<int> first;
    };
    const Case cases[] = {
        {"nothing", [](SongDescription&) {}, std::nullopt},
        {"a drum row", [](SongDescription& s) { s.blocks[1]->rows[37 * 17 + 3] = 99; }, 37},
        {"a master bpm row", [](SongDescription& s) { s.masterBpm.push_back(120); s.masterTpb.push_back(255); s.masterVolume.push_back(255); }, 1},
        {"a send amount", [](SongDescription& s) { s.connections[3].amount = 9; }, 0},
        {"a window's start", [](SongDescription& s) { s.blocks[2]->firstRow = 20; }, 0},
        {"a window's end", [](SongDescription& s) { s.blocks[1]->lastRow = 70; }, 70},
        {"more rows", [](SongDescription& s) {
             MachineBlock& b = *s.blocks[4];
             b.rows.insert(b.rows.end(), b.rows.begin(), b.rows.begin() + 10);
             ++b.rowCount;
         }, 1},
    };
    for (const Case& c : cases) {
        SongDescription edited = song;
        c.edit(edited);
        EXPECT_TRUE(sameGraph(song, edited)) << c.what;
        EXPECT_EQ(firstChangedTick(song, edited), c.first) << c.what;
    }
    SongDescription rewired = song;
    rewired.connections[0].target = 4;
    EXPECT_FALSE(sameGraph(song, rewired));
    SongDescription retracked = song;
    retracked.blocks[2]->tracks = 2;
    EXPECT_FALSE(sameGraph(song, retracked));
}

TEST(PlayKeys, DecodesLettersDigitsAndTheTerminalsSequences) {
    struct Case {
        std::string bytes;
        std::vector<PlayKey> keys;
    };
    const Case cases[] = {
        {"q", {PlayKey::Quit}},
        {" ", {PlayKey::Pause}},
        {"\x1b[C\x1b[D", {PlayKey::BarForward, PlayKey::BarBack}},
        {"\x1bOC", {PlayKey::BarForward}},
        {"\x1b[5~\x1b[6~", {PlayKey::SectionBack, PlayKey::SectionForward}},
        {"\x1b[H", {PlayKey::Home}},
        {"\x1bOH", {PlayKey::Home}},
        {"\x1b[1~", {PlayKey::Home}},
        {"m3s0", {PlayKey::Mute, PlayKey::Digit, PlayKey::Solo, PlayKey::Digit}},
        {"l", {PlayKey::Loop}},
        {"\x1b[A\x1b[15~x", {}},  // Up, F5 and a letter without a use
    };
    for (const Case& c : cases) {
        PlayKeyDecoder decoder;
        std::vector<PlayKey> keys;
        for (const KeyPress& press : decoder.feed(c.bytes, 1000)) keys.push_back(press.key);
        EXPECT_EQ(keys, c.keys) << c.bytes.substr(1);
    }
    PlayKeyDecoder decoder;
    const std::vector<KeyPress> digits = decoder.feed("m7", 0);
    ASSERT_EQ(digits.size(), 2u);
    EXPECT_EQ(digits[1].digit, 7);

    // A lone Escape quits once nothing has followed it for a moment; a sequence split across
    // two reads is still one key.
    EXPECT_TRUE(decoder.feed("\x1b", 100).empty());
    EXPECT_TRUE(decoder.feed("", 100 + PlayKeyDecoder::kSequenceGapMs).empty());
    const std::vector<KeyPress> escape = decoder.feed("", 101 + PlayKeyDecoder::kSequenceGapMs);
    ASSERT_EQ(escape.size(), 1u);
    EXPECT_EQ(escape[0].key, PlayKey::Quit);
    EXPECT_TRUE(decoder.feed("\x1b[", 200).empty());
    const std::vector<KeyPress> split = decoder.feed("6~", 205);
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].key, PlayKey::SectionForward);
}
