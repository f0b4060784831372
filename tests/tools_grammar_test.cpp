// The bar and time grammar on songs whose bars are not four beats, multi-line texts as the
// compiler reads them, and the loop diagnosis.
#include <gtest/gtest.h>

#include "song/machine_kinds.h"
#include "song/tempo_map.h"
#include "support/song_sources.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/language/song_grammar.h"
#include "tools/songtool/language/work_order.h"


namespace {

// 120 bpm × 4 ticks per beat: 2,646,000 / 480 = 5,512 frames per tick, 100 ticks.
SongDescription steadySong() {
    SongDescription song;
    song.bpm = 120;
    song.tpb = 4;
    song.tickCount = 100;
    // Each master vector holds one row: no volume, tpb 4 and bpm 120, so the tempo never changes.
    song.masterVolume = {kNoValue};
    song.masterTpb = {4};
    song.masterBpm = {120};
    return song;
}

// Reads the byte at offset 29 of the row for this tick in the block of machine slot 1. Each row is
// rowBytes long for that machine's kind and track count, so tick 12 starts at 12 × rowBytes.
uint8_t noteAt(const SongDescription& song, int tick) {
    const MachineBlock& block = *song.blocks[1];
    return block.rows[static_cast<size_t>(tick) * rowBytes(song.machineTypes[1], block.tracks) + 29];
}

}  // namespace

TEST(ToolsSongTime, TicksClockAndBarsInThreeFour) {
    const SongDescription song = steadySong();
    // Bars are 12 ticks here, so "b2.3" is 12 + (3 − 1) × 4 = 20 and "b3.2.4" is 24 + 4 + 3 = 31.
    const TempoMap map(song, 3);  // bars of 3 × 4 = 12 ticks
    const std::vector<std::pair<std::string, int64_t>> good = {
        {"37", 37}, {"100", 100}, {"b1", 0}, {"b2", 12}, {"b2.3", 20}, {"b3.2.4", 31}, {"b9", 96},
        {"0:01", 8},     // 44,100 / 5,512 = 8.0007
        {"0:00.5", 4},   // 22,050 / 5,512 = 4.0004
    };
    // The map-based parser and the song-based parser, given 3 beats per bar, must agree on every
    // text.
    for (const auto& [text, tick] : good) {
        std::string error;
        EXPECT_EQ(parseSongTime(text, map, error), tick) << text << ": " << error;
        EXPECT_EQ(parseTimeToTick(text, song, error, 3), tick) << text << ": " << error;
    }
    // "b2.4" has beat 4 of 3 and "b1.1.5" has tick 5 of 4. "b10" is tick 108 and "101" is one tick
    // past the end, while "100" is accepted. Seconds must be below 60, and signs, exponents and
    // extra or bare dots are refused.
    for (const char* bad : {"b2.4", "b1.1.5", "b0", "b1.2.3.4", "b", "1:60", "-3", "b10", "101", "0:1e1", "0:+1", "0:1.2.3", "0:."}) {
        std::string error;
        EXPECT_FALSE(parseSongTime(bad, map, error).has_value()) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // The same error string is reused, so the second expectation also checks that a failing call
    // replaces the earlier message rather than appending to it.
    std::string error;
    parseSongTime("b2.4", map, error);
    EXPECT_EQ(error, "\"b2.4\" is not a time: write a tick (512), minutes:seconds (1:23.5) or a bar (b33, b33.2.1)");
    parseSongTime("b10", map, error);  // tick 108
    EXPECT_EQ(error, "\"b10\" lies after the end of the song (100 ticks)");
}

TEST(ToolsSongTime, ClockFollowsTheMasterTempo) {
    SongDescription song = steadySong();
    song.masterVolume = {kNoValue, kNoValue};
    song.masterTpb = {4, kNoValue};
    // The second row's tpb is kNoValue, and the frame counts assume tpb stays 4 from tick 1 on.
    song.masterBpm = {120, 60};  // from tick 1 on, 2,646,000 / 240 = 11,025 frames per tick
    const TempoMap map(song, 3);
    // Ticks start at frames 0, 5,512, 16,537, 27,562, 38,587, 49,612.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"0:00.1249", 0}, {"0:00.125", 1}, {"0:00.5", 2}, {"0:01", 4}, {"b2", 12},
    };
    // "0:00.125" is 5,512.5 frames, past tick 1's start at 5,512, while "0:00.1249" is 5,508
    // frames and still tick 0. "0:01" is 44,100 frames, between ticks 4 and 5. Bars ignore tempo:
    // b2 stays tick 12.
    for (const auto& [text, tick] : cases) {
        std::string error;
        EXPECT_EQ(parseSongTime(text, map, error), tick) << text << ": " << error;
    }
}

TEST(ToolsPositions, SourcePositionsInThreeFour) {
    const TempoMap map(steadySong(), 3);
    // Positions count from 1: "2.3.2" is 12 + 2 × 4 + 1 = 21, "1.3.4" is 8 + 3 = 11, and "@7" is
    // the raw tick 7.
    const std::vector<std::pair<std::string, int64_t>> good = {{"1", 0}, {"2", 12}, {"2.3.2", 21}, {"1.3.4", 11}, {"@7", 7}};
    for (const auto& [text, tick] : good) {
        std::string error;
        EXPECT_EQ(parsePosition(text, map, error), tick) << text << ": " << error;
    }
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"1.4", "beat 4 is out of range: a bar has beats 1 to 3"},
        {"1.1.5", "tick 5 is out of range: a beat has ticks 1 to 4"},
        {"0", "bar 0 is out of range (bars count from 1)"},
        {"1..2", "\"1..2\" is not a position: write BAR, BAR.BEAT or BAR.BEAT.TICK (from 1), or @TICK"},
        {"@-1", "\"@-1\" is not a tick (@0, @512, ...)"},
    };
    for (const auto& [text, message] : bad) {
        std::string error;
        EXPECT_FALSE(parsePosition(text, map, error).has_value()) << text;
        EXPECT_EQ(error, message);
    }
}

TEST(ToolsCompile, ThreeFourSourcePlacesOnTwelveTickBars) {
    const std::string source = R"(bpm = 120
tpb = 4
beats_per_bar = 3

[[machine]]
name = "lead"
kind = "qrb_monsta"

[patterns.one]
columns = "note"
lines = "C-4"

[section.verse]
bars = 2
lead = ["2 one"]

[arrangement.main]
sections = ["verse", "verse:1", "verse +2"]
bars = BARS
lead = ["1.3 one", "2.3.2 one"]
)";
    // Substitutes the arrangement length for the BARS placeholder, so one source yields both the
    // good and the failing song.
    const auto withBars = [&source](const std::string& bars) {
        return std::string(source).replace(source.find("BARS"), 4, bars);
    };
    const CompiledSong compiled = compileOrFail(withBars("5"));
    EXPECT_EQ(compiled.beatsPerBar, 3);
    const SongDescription& song = compiled.song;
    // Five bars of 3 beats × 4 ticks make 60 ticks.
    EXPECT_EQ(song.tickCount, 60);
    // The sections start at ticks 0, 24 and 36; "verse:1" is cut at tick 36, before its own bar 2.
    EXPECT_EQ(noteAt(song, 12), 0x41);
    // "verse +2" starts at 36, so its note lands at 48 and reads 0x43, two above the 0x41 the
    // plain verse writes.
    EXPECT_EQ(noteAt(song, 36), 0);
    EXPECT_EQ(noteAt(song, 48), 0x43);
    // The arrangement's own placements: "1.3 one" is tick 8 and "2.3.2 one" is tick 21; tick 20
    // stays empty, which shows the trailing .2 moves the note by one tick.
    EXPECT_EQ(noteAt(song, 8), 0x41);
    EXPECT_EQ(noteAt(song, 21), 0x41);
    EXPECT_EQ(noteAt(song, 20), 0);
    // With 4 bars the sections still need 2 + 1 + 2 = 5, and the error points at the sections
    // line.
    EXPECT_EQ(compileError(withBars("4")),
              "test.toml:18:12: the sections last 5 bars, longer than the arrangement (4 bars)");
}

TEST(ToolsCompile, MultiLineTextsAsWrittenAndThePlacesAfterThem) {
    // ''' in a comment and in a basic string, texts in arrays and on one line, CRLF lines.
    const std::string source =
        "# a comment with ''' in it\r\n"
        "title = \"The '''Lantern''' Turns\"\r\n"
        "bpm = 137\r\ntpb = 4\r\n"
        "[master]\r\nlines = '''\r\n200 4 137\r\n.   . 120\r\n'''\r\n"
        "[[machine]]\r\nname = \"lead\"\r\nkind = \"qrb_monsta\"\r\n"
        "[patterns.p]\r\ncolumns = '''note'''\r\nlines = '''C-4\r\nD-4 # it's\r\n'''\r\n"
        "[arrangement.main]\r\nbars = 1\r\nlead = [\"1 p\", '''1.2 p''', \"@15 p\"]\r\n";
    const CompiledSong compiled = compileOrFail(source);
    EXPECT_EQ(compiled.title, "The '''Lantern''' Turns");
    EXPECT_EQ(compiled.song.masterBpm, (std::vector<uint8_t>{137, 120}));
    // Pattern p has C-4 then D-4, placed at ticks 0 and 4. Ticks 1 and 5 hold D-4 (0x43) and tick
    // 4 holds C-4 (0x41), so the trailing # comment is not read as part of the cell.
    EXPECT_EQ(noteAt(compiled.song, 1), 0x43);
    EXPECT_EQ(noteAt(compiled.song, 4), 0x41);
    EXPECT_EQ(noteAt(compiled.song, 5), 0x43);
    ASSERT_EQ(compiled.warnings.size(), 1u);   // "@15 p" runs past the last tick, 15
    EXPECT_EQ(compiled.warnings[0].substr(0, 16), "test.toml:20:30:");

    // A text that ends in quotes keeps them; places after the texts are where they are written.
    EXPECT_EQ(compileOrFail("title = '''say ''hi'''''\nbpm = 137\ntpb = 4\n[arrangement.main]\nbars = 1\n").title, "say ''hi''");
    std::string late = source;
    late.replace(late.find("bars = 1"), 8, "bars = 1.5");
    EXPECT_EQ(compileError(late).substr(0, 16), "test.toml:19:8: ");
    std::string control = source;
    control.replace(control.find("D-4 #"), 1, "\x01");
    EXPECT_EQ(compileError(control).substr(0, 16), "test.toml:15:9: ");   // the parser points at the text
}

TEST(ToolsWorkOrder, SlotsOnLoopsAndFedByThem) {
    struct Case {
        int machineCount;
        std::vector<Connection> connections;
        std::vector<int> looped;
    };
    // Case 1 loops 2 ↔ 3 and 3 feeds 4, while slot 1 only feeds the loop and is left out. Case 2
    // has no loop, case 3 loops 1 ↔ 3, and case 4 shows that a self-send counts as a loop.
    const std::vector<Case> cases = {
        {5, {{1, 2, 255}, {2, 3, 255}, {3, 2, 255}, {3, 4, 255}}, {2, 3, 4}},
        {4, {{1, 2, 255}, {2, 3, 255}, {3, 0, 255}}, {}},
        {4, {{3, 1, 255}, {1, 3, 255}}, {1, 3}},
        {3, {{2, 2, 255}}, {2}},
    };
    for (const Case& c : cases) EXPECT_EQ(slotsOnLoops(c.machineCount, c.connections), c.looped);
}

TEST(ToolsCompile, LoopNamesItsMachinesAndPointsIntoIt) {
    std::string source = "bpm = 137\ntpb = 4\n";
    for (const char* name : {"a", "b", "c", "d"}) source += "[[machine]]\nname = \"" + std::string(name) + "\"\nkind = \"qrb_filter\"\n";
    source += R"([graph]
connections = [
  "a -> b",
  "b -> c",
  "c -> b",
  "c -> d",
  "d -> Master",
]
[arrangement.main]
bars = 1
)";
    EXPECT_EQ(compileError(source),
              "test.toml:18:4: the connections form a loop; these machines are on it or fed by it: b, c, d");
}
