// The parts of songtool play below the session: checkpoints, where two versions of a song part,
// where an edit takes over, and the keys.
#include <gtest/gtest.h>

#include <vector>

#include "engine/checkpoint_store.h"
#include "support/busy_song.h"
#include "support/renders.h"
#include "tools/songtool/play/edit_target.h"
#include "tools/songtool/play/play_controls.h"
#include "tools/songtool/play/play_keys.h"
#include "song/song_diff.h"

namespace {

// Each of the busy song's 96 ticks is a row of its blocks, and the edits below index rows by tick.
constexpr int kTicks = 96;
// Frames per tick at the busy song's tempo; every tick-to-sample conversion in this file goes
// through it.
constexpr int kTickFrames = 4828;

// Cuts `ticks` ticks out of an interleaved stereo render, two int16 values per frame; for tick 48
// and 16 ticks that is 154,496 values from index 463,488. No bounds check: the range must lie
// inside `samples`.
std::vector<int16_t> slice(const std::vector<int16_t>& samples, int tick, int ticks) {
    const auto from = samples.begin() + 2 * static_cast<std::ptrdiff_t>(tick) * kTickFrames;
    return {from, from + 2 * static_cast<std::ptrdiff_t>(ticks) * kTickFrames};
}

// Renders `ticks` ticks from the newest checkpoint at or before `tick`, in an engine of `song`.
std::vector<int16_t> fromCheckpoint(const CheckpointStore& store, const SongDescription& song, int tick, int ticks) {
    // Asking for an exact bar start makes the checkpoint land on that tick, so the render that
    // follows lines up with the offline slice at the same tick.
    const CheckpointStore::Checkpoint checkpoint = store.newestAtOrBefore(tick);
    EXPECT_EQ(checkpoint.tick, tick);
    auto engine = startEngine(song);
    // The fresh engine only supplies the song; all playback state comes from the checkpoint, so a
    // match with the offline render shows the checkpoint held everything.
    engine->restore(*checkpoint.state);
    return renderTicks(*engine, ticks);
}

}  // namespace

TEST(CheckpointStore, KeepsTheRendersStateAtEveryBarAndFollowsAnEdit) {
    const SongDescription song = busySong(kTicks);
    const std::vector<int16_t> offline = renderOffline(song);
    // The second half changes: what was kept before tick 40 holds, the rest follows the edit.
    SongDescription edited = song;
    // The row width is derived from the block itself, rows.size() / rowCount, and the last byte of
    // every fourth row from 40 on is rewritten.
    MachineBlock& monsta = *edited.blocks[2];
    const int bytes = static_cast<int>(monsta.rows.size()) / monsta.rowCount;
    for (int t = 40; t < kTicks; t += 4) monsta.rows[static_cast<size_t>(t) * bytes + bytes - 1] = 0x31;
    const std::vector<int16_t> offlineEdited = renderOffline(edited);
    // Ticks 64 to 80 must differ between the two renders, or the comparison after the edit could
    // not tell old checkpoints from new ones.
    ASSERT_FALSE(slice(offline, 64, 16) == slice(offlineEdited, 64, 16));

    // The pass on one thread, and with the render pipeline (a checkpoint then holds the
    // instruments as they were before the tick rendered ahead).
    for (const int threads : {1, 2}) {
        auto start = startEngine(song);
        // One checkpoint every 16 ticks, that is, at each bar start.
        CheckpointStore store(*start, 16, size_t{1} << 30, threads);
        store.waitFor(kTicks);
        // Ticks 0, 16, 32, 48, 64, 80 and 96: seven, the end of the song included.
        EXPECT_EQ(store.count(), 7u);
        // 47 falls inside the bar that starts at 32.
        EXPECT_EQ(store.newestAtOrBefore(47).tick, 32);
        EXPECT_TRUE(fromCheckpoint(store, song, 48, 16) == slice(offline, 48, 16)) << threads;

        auto editedStart = startEngine(edited);
        // Checkpoints at or before the first changed tick, 40, still hold; those after it are
        // recomputed from the edited engine.
        store.songChanged(*editedStart, 40);
        // The checkpoint at 32 survives the edit, since tick 40 comes after it.
        EXPECT_EQ(store.newestAtOrBefore(40).tick, 32);
        store.waitFor(kTicks);
        // After the pass catches up, the count is seven again, as before the edit.
        EXPECT_EQ(store.count(), 7u);
        EXPECT_TRUE(fromCheckpoint(store, edited, 64, 16) == slice(offlineEdited, 64, 16)) << threads;
    }
}

// Each edit must keep the graph the same, and firstChangedTick must give the earliest tick that
// can sound different, or nullopt when nothing changed.
TEST(SongDiff, FindsTheFirstTickThatCanSoundDifferent) {
    const SongDescription song = busySong(kTicks);
    struct Case {
        const char* what;
        void (*edit)(SongDescription&);
        std::optional<int> first;
    };
    // For the drum edit, byte 3 of row 37 at 17 bytes a row gives 37. A send amount or a window's
    // start acts from tick 0. A window's end acts only where it now cuts, at 70.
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
        // Values inside rows, connections and windows leave sameGraph true; the two cases after
        // the loop change what it compares.
        EXPECT_TRUE(sameGraph(song, edited)) << c.what;
        EXPECT_EQ(firstChangedTick(song, edited), c.first) << c.what;
    }
    SongDescription rewired = song;
    // A connection's target is rewired, so sameGraph must be false.
    rewired.connections[0].target = 4;
    EXPECT_FALSE(sameGraph(song, rewired));
    SongDescription retracked = song;
    retracked.blocks[2]->tracks = 2;
    EXPECT_FALSE(sameGraph(song, retracked));
}

TEST(EditTarget, AMomentAheadRoundTheLoopOrWhereTheVersionsPart) {
    const TempoMap tempo(busySong(kTicks));  // 4828 frames a tick
    // 15435 / 4828 is about 3.2 ticks of frames between the cursor and where an edit can first be
    // heard.
    constexpr int64_t kLead = 15435;         // 3.2 ticks
    const std::optional<std::pair<int, int>> none, bars2 = std::make_pair(16, 32), bars4 = std::make_pair(48, 64);
    struct Case {
        const char* what;
        int64_t frame;
        std::optional<std::pair<int, int>> loop;
        int partsAt;
        int tick, lap;
    };
    // Tracing one case: frame 30 ticks plus 2414 plus the lead reaches about tick 33.7. That is
    // past the loop's end at 32, so it wraps to 16 + 1.7 and rounds up to tick 18 in lap 3.
    // Without a loop, frame 10 ticks plus the lead is 13.2, so the target is tick 14.
    const Case cases[] = {
        {"parted behind: the tick after the lead", 10 * kTickFrames, none, 5, 14, 2},
        {"parted within the lead", 10 * kTickFrames, none, 12, 14, 2},
        {"parted further on: wait for it", 10 * kTickFrames, none, 40, 40, 2},
        {"in a loop, parted behind", 20 * kTickFrames, bars2, 18, 24, 2},
        {"in a loop, parted ahead in the lap", 20 * kTickFrames, bars2, 28, 28, 2},
        {"in a loop, parted past its end: never heard from here", 20 * kTickFrames, bars2, 40, 24, 2},
        {"near the loop's end: the next lap", 30 * kTickFrames + 2414, bars2, 17, 18, 3},
        {"near the loop's end, parted further in the next lap", 30 * kTickFrames + 2414, bars2, 25, 25, 3},
        {"the lead ends in the loop's last tick: the next lap's start", 31 * kTickFrames + 100 - kLead, bars2, 5, 16, 3},
        {"before the loop: as without one", 10 * kTickFrames, bars4, 50, 50, 2},
    };
    for (const Case& c : cases) {
        // The lap passed in is 2; a target that wraps round the loop comes back as lap 3.
        const EditTarget target = editTarget(tempo, c.frame, 2, c.loop, c.partsAt, kLead);
        EXPECT_EQ(target.tick, c.tick) << c.what;
        EXPECT_EQ(target.lap, c.lap) << c.what;
    }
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
        {"x\t\r\x7f", {PlayKey::Text, PlayKey::Tab, PlayKey::Enter, PlayKey::Backspace}},  // for typing names
        {"\x1b[A\x1b[15~\x01", {}},  // Up, F5 and a control character without a use
    };
    for (const Case& c : cases) {
        PlayKeyDecoder decoder;
        std::vector<PlayKey> keys;
        // The second argument is the time of the read in milliseconds; here nothing is held back
        // waiting for more bytes.
        for (const KeyPress& press : decoder.feed(c.bytes, 1000)) keys.push_back(press.key);
        EXPECT_EQ(keys, c.keys) << c.bytes.substr(1);
    }
    PlayKeyDecoder decoder;
    // A digit after m comes out as its own press, with its value in `digit`.
    const std::vector<KeyPress> digits = decoder.feed("m7", 0);
    ASSERT_EQ(digits.size(), 2u);
    EXPECT_EQ(digits[1].digit, 7);

    // A lone Escape is one once nothing has followed it for a moment; a sequence split across
    // two reads is still one key.
    EXPECT_TRUE(decoder.feed("\x1b", 100).empty());
    // At exactly the gap the lone Escape is still held; one millisecond more releases it, so the
    // gap must be exceeded.
    EXPECT_TRUE(decoder.feed("", 100 + PlayKeyDecoder::kSequenceGapMs).empty());
    const std::vector<KeyPress> escape = decoder.feed("", 101 + PlayKeyDecoder::kSequenceGapMs);
    ASSERT_EQ(escape.size(), 1u);
    EXPECT_EQ(escape[0].key, PlayKey::Escape);
    // An incomplete sequence yields nothing until its rest arrives, here 5 ms later, well inside
    // the gap.
    EXPECT_TRUE(decoder.feed("\x1b[", 200).empty());
    const std::vector<KeyPress> split = decoder.feed("6~", 205);
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].key, PlayKey::SectionForward);
}

TEST(PlayControls, MuteAndSoloAnyMachineByDigitOrByName) {
    LoadedImage loaded;
    // Slot 0 is the Master; slots 1 to 5 follow the names below, and the digits name only the two
    // instruments, 0 for slot 1 and 1 for slot 2.
    loaded.song = busySong(kTicks);  // a drum, a monsta, a glitch, a delay and a reverb
    loaded.machineNames = {"Master", "kick", "keys", "stutter", "echo", "room"};
    const SongVersion version(std::move(loaded));
    using Kind = PlayControls::Action::Kind;
    struct Case {
        std::string typed;
        Kind kind;
        int slot;
        std::string said;  // part of the message
    };
    const Case cases[] = {
        {"m0", Kind::Mute, 1, ""},                       // the digits name the instruments
        {"s1", Kind::Solo, 2, ""},
        {"m7", Kind::None, 0, "no instrument 7 (the digits 0-1 name"},
        {"mstutter\r", Kind::Mute, 3, ""},               // any machine by name
        {"sro\t\r", Kind::Solo, 5, ""},                  // Tab completes
        {"mK\t", Kind::None, 0, "kick  keys"},            // ... as far as the names agree
        {"mke\t\r", Kind::Mute, 2, ""},
        {"mec\x7f\x7fr\t\r", Kind::Mute, 5, ""},         // Backspace
        {"m 4\r", Kind::Mute, 4, ""},                    // slot numbers, as --mute takes them
        {"mx\r", Kind::None, 0, "mute x: no machine \"x\""},
        {"mz\t", Kind::None, 0, "no machine's name starts with \"z\""},
        {"mMaster\r", Kind::None, 0, "the Master has no sends to mute"},
        {"s0\r", Kind::Solo, 1, ""},
        {"m\rq", Kind::Quit, 0, ""},                     // Enter lets m go
    };
    for (const Case& c : cases) {
        PlayControls controls;
        PlayKeyDecoder decoder;
        // Only the last action that is not None is kept, so each case checks what its whole typed
        // string ends in.
        PlayControls::Action last;
        for (const KeyPress& press : decoder.feed(c.typed, 0)) {
            const PlayControls::Action action = controls.press(press, version);
            if (action.kind != Kind::None) last = action;
        }
        EXPECT_EQ(last.kind, c.kind) << c.typed;
        EXPECT_EQ(last.slot, c.slot) << c.typed;
        // An empty `said` always matches, since find("") returns 0.
        EXPECT_NE(controls.message().find(c.said), std::string::npos) << c.typed << ": " << controls.message();
    }

    // Escape lets a name go without quitting; the prompt shows what is being typed.
    PlayControls controls;
    PlayKeyDecoder decoder;
    // The typed "ke" is still open and unfinished, so the prompt shows it.
    for (const KeyPress& press : decoder.feed("mke", 0)) controls.press(press, version);
    EXPECT_EQ(controls.prompt(), "mute: ke_");
    decoder.feed("\x1b", 10);
    const std::vector<KeyPress> escape = decoder.feed("", 100);
    ASSERT_EQ(escape.size(), 1u);
    // The first Escape only drops the pending name; the same press again, with nothing pending,
    // quits.
    EXPECT_EQ(controls.press(escape[0], version).kind, Kind::None);
    EXPECT_EQ(controls.prompt(), "");
    EXPECT_EQ(controls.press(escape[0], version).kind, Kind::Quit);
}
