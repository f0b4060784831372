// The song source compiler: what a source compiles to, and the errors of bad sources.
#include <gtest/gtest.h>

#include "song/machine_kinds.h"
#include "support/files.h"
#include "support/song_sources.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/language/cells.h"
#include "tools/songtool/language/sample_encoding.h"
#include "tools/songtool/language/work_order.h"

namespace {

// A block stores one row per tick, each rowBytes(type, tracks) wide, so byte B of tick T is at T ×
// rowBytes + B. The slot indexes both blocks and machineTypes; the tests pass only machine slots
// from 1, slot 0 being the Master.
uint8_t rowByte(const SongDescription& song, int slot, int tick, int byte) {
    const MachineBlock& block = *song.blocks[slot];
    const auto type = static_cast<MachineType>(song.machineTypes[slot]);
    return block.rows[static_cast<size_t>(tick) * rowBytes(type, block.tracks) + byte];
}

// Every source below starts with 137 bpm and 4 ticks per beat.
const std::string kHeader = R"(bpm = 137
tpb = 4
)";

}  // namespace

// A note byte is octave × 16 + semitone, with C = 1 up to B = 12: A-4 is 4 × 16 + 10 = 0x4A, while
// Cb4 and B#3 cross the octave to B-3 (0x3C) and C-4 (0x41).
TEST(ToolsNoteNames, MapToOctaveTimesSixteenPlusSemitone) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"C-4", 0x41}, {"A-4", 0x4A}, {"C#4", 0x42}, {"Db4", 0x42}, {"B-3", 0x3C}, {"Cb4", 0x3C}, {"B#3", 0x41},
        {"C-0", 0x01}, {"C-10", 0xA1}, {"B-15", 0xFC}, {"Bb2", 0x2B},
    };
    for (const auto& [name, byte] : cases) {
        SCOPED_TRACE(name);
        // parseNoteName gives an empty optional for a name it rejects; each case is traced by its
        // name.
        const auto note = parseNoteName(name);
        ASSERT_TRUE(note.has_value());
        EXPECT_EQ(*note, byte);
    }
    // Rejected: H is no note, octave 16 lies past B-15, Cb0 and B#15 leave the range, and lower
    // case, a missing separator, a zero-padded octave or a doubled dash break the spelling.
    for (const char* bad : {"H-4", "C-16", "Cb0", "B#15", "c-4", "C4", "C-04", "C--4"}) {
        EXPECT_FALSE(parseNoteName(bad).has_value()) << bad;
    }
    EXPECT_EQ(noteName(0x4A), "A-4");
    EXPECT_EQ(noteName(0x42), "C#4");
    EXPECT_EQ(noteName(0x40), "$40");   // semitone 0 has no name
    EXPECT_EQ(noteName(0x4D), "$4D");
    EXPECT_EQ(transposeNote(0x4C, 1), 0x51);   // B-4 + 1 = C-5
    EXPECT_EQ(transposeNote(0x41, -1), 0x3C);
    // Transposing C-4 (0x41) by -13 moves down an octave and a semitone to B-2, 2 × 16 + 12 =
    // 0x2C; 0xFC + 1 would pass B-15, and 0x40 has no semitone to move from.
    EXPECT_EQ(transposeNote(0x41, -13), 0x2C);
    EXPECT_FALSE(transposeNote(0xFC, 1).has_value());
    EXPECT_FALSE(transposeNote(0x40, 1).has_value());
}

TEST(ToolsCompile, PatternsPlacementsParamsAndTransposition) {
    // lead has 2 tracks, so one pattern line fills both note and note2.
    const CompiledSong compiled = compileOrFail(kHeader + R"(
[[machine]]
name = "lead"
kind = "qrb_monsta"
tracks = 2
params = { cutoff = 90, unisonVoices = 3 }

[[machine]]
name = "echo"
kind = "qrb_delay"
params = { dryLeft = 200, feedbackRight = 0 }

[graph]
connections = ["lead -> echo 100", "echo -> Master"]

[patterns.notes]
columns = "note note2 cutoff"
lines = '''
C-4 E-4 .      # a chord
... ... 50
| off === | .
A-4 ...  $10
'''

[patterns.raw]
columns = ["note2"]
lines = '''
$40
'''
length = 2

[arrangement.main]
bars = 2
lead = ["1 notes", "1.2 notes x2 +12", "@30 notes", "2.1.3 raw"]
)");
    const SongDescription& song = compiled.song;
    // The Master takes slot 0 and the machines follow in source order; 2 bars of 16 ticks give 32
    // ticks.
    ASSERT_EQ(song.machineCount(), 3);
    EXPECT_EQ(song.tickCount, 32);
    EXPECT_EQ(compiled.machineNames, (std::vector<std::string>{"Master", "lead", "echo"}));
    const MachineBlock& lead = *song.blocks[1];
    EXPECT_EQ(lead.rowCount, 32);
    EXPECT_EQ(lead.tracks, 2);
    // Byte offsets inside a 2-track qrb_monsta row for the note, note2 and cutoff columns; byte 0
    // is where unisonVoices lands.
    const int note = 29, note2 = 30, cutoff = 12;
    // Tick 0: params and the pattern's first line.
    EXPECT_EQ(rowByte(song, 1, 0, 0), 3);
    EXPECT_EQ(rowByte(song, 1, 0, cutoff), 90);
    EXPECT_EQ(rowByte(song, 1, 0, note), 0x41);
    EXPECT_EQ(rowByte(song, 1, 0, note2), 0x45);
    EXPECT_EQ(rowByte(song, 1, 1, cutoff), 50);
    // In a note column both "off" and "===" write 255; the "|" marks on that line are not counted
    // as cells.
    EXPECT_EQ(rowByte(song, 1, 2, note), 255);
    EXPECT_EQ(rowByte(song, 1, 2, note2), 255);
    EXPECT_EQ(rowByte(song, 1, 3, note), 0x4A);
    EXPECT_EQ(rowByte(song, 1, 3, note2), 0);     // empty note cell
    EXPECT_EQ(rowByte(song, 1, 3, cutoff), 0x10);
    EXPECT_EQ(rowByte(song, 1, 3, 1), kNoValue);  // untouched parameter
    // "1.2" is tick 4; two copies an octave up, back to back.
    EXPECT_EQ(rowByte(song, 1, 4, note), 0x51);
    EXPECT_EQ(rowByte(song, 1, 4, note2), 0x55);
    EXPECT_EQ(rowByte(song, 1, 6, note), 255);    // note off is not transposed
    EXPECT_EQ(rowByte(song, 1, 8, note), 0x51);
    EXPECT_EQ(rowByte(song, 1, 11, note), 0x5A);
    // Tick 12 is past the second copy, and a note byte that no placement writes stays 0.
    EXPECT_EQ(rowByte(song, 1, 12, note), 0);
    // "@30": two lines fit, the rest is cut with a warning.
    EXPECT_EQ(rowByte(song, 1, 30, note), 0x41);
    EXPECT_EQ(rowByte(song, 1, 31, cutoff), 50);
    ASSERT_EQ(compiled.warnings.size(), 1u);
    EXPECT_NE(compiled.warnings[0].find("test.toml:36:"), std::string::npos) << compiled.warnings[0];
    // "2.1.3" is tick 18: the raw note byte.
    EXPECT_EQ(rowByte(song, 1, 18, note2), 0x40);

    // An effect: one row, the whole song as its window; unset bytes stay 255.
    const MachineBlock& echo = *song.blocks[2];
    EXPECT_EQ(echo.rowCount, 1);
    EXPECT_EQ(echo.firstRow, 0);
    EXPECT_EQ(echo.lastRow, 65535);
    // dryLeft 200 fills byte 0 and feedbackRight 0 fills byte 9, the last of the row's ten bytes.
    EXPECT_EQ(echo.rows, (std::vector<uint8_t>{200, 255, 255, 255, 255, 255, 255, 255, 255, 0}));
    // The first note is on tick 0: the machine works from songPosition 1.
    EXPECT_EQ(lead.firstRow, 1);
    EXPECT_EQ(song.connections.size(), 2u);
    // A connection given without an amount, "echo -> Master", gets 255.
    EXPECT_EQ(song.connections[0].amount, 100);
    EXPECT_EQ(song.connections[1].amount, 255);
    // Sources run before what they feed: lead (slot 1), echo (slot 2), then the Master (slot 0).
    EXPECT_EQ(song.workOrder, (std::vector<uint8_t>{1, 2, 0}));
    // With no [master] table each master column has one row: 255 for volume, and tpb and bpm from
    // the header.
    EXPECT_EQ(song.masterVolume, std::vector<uint8_t>{255});
    EXPECT_EQ(song.masterTpb, std::vector<uint8_t>{4});
    EXPECT_EQ(song.masterBpm, std::vector<uint8_t>{137});
}

TEST(ToolsCompile, SectionsCutTransposeAndLaterPlacementsWin) {
    const std::string source = kHeader + R"(
[[machine]]
name = "bass"
kind = "qrb_sweep"

[[machine]]
name = "hits"
kind = "qrb_sampler"
transpose = false

[patterns.one]
columns = "note"
lines = '''
C-3
'''
length = 16

[patterns.hit]
columns = "note volume"
lines = '''
C-4 255
'''

[section.a]
bars = 2
bass = ["1 one x2"]
hits = ["1 hit", "2 hit"]

[arrangement.full]
sections = ["a", "a +2"]
bars = 5
bass = ["5 one +12", "3.1.1 one -1"]

[arrangement.cut]
sections = ["a:1", "a"]
bars = 3
)";
    // compileOrFail takes the arrangement to build, since this source holds two.
    const CompiledSong full = compileOrFail(source, "full");
    const SongDescription& song = full.song;
    EXPECT_EQ(full.arrangements, (std::vector<std::string>{"full", "cut"}));
    // 5 bars of 16 ticks.
    EXPECT_EQ(song.tickCount, 80);
    // Byte 10 is qrb_sweep's note column; section a's "1 one x2" puts C-3 (0x31) at ticks 0 and
    // 16.
    EXPECT_EQ(rowByte(song, 1, 0, 10), 0x31);
    EXPECT_EQ(rowByte(song, 1, 16, 10), 0x31);
    EXPECT_EQ(rowByte(song, 1, 32, 10), 0x2C);  // the arrangement's own placement wins: C-3 - 1
    EXPECT_EQ(rowByte(song, 1, 48, 10), 0x33);  // the second section, up a tone
    // "5 one +12" puts C-3 an octave up, 0x41, at bar 5, tick 64.
    EXPECT_EQ(rowByte(song, 1, 64, 10), 0x41);
    // The sampler does not follow the section's transposition.
    EXPECT_EQ(rowByte(song, 2, 32, 0), 0x41);
    EXPECT_EQ(rowByte(song, 2, 48, 0), 0x41);
    // At tick 48 the pattern's one line writes its volume of 255 as it stands.
    EXPECT_EQ(rowByte(song, 2, 48, 2), 255);
    EXPECT_EQ(rowByte(song, 2, 49, 2), 0);      // an empty sampler cell writes 0
    EXPECT_EQ(rowByte(song, 2, 49, 0), 0);

    // "a:1" keeps only the first bar of section a, so the second section starts at bar 2 and three
    // bars hold 48 ticks; the hits then fall at ticks 0, 16 and 32.
    const CompiledSong cut = compileOrFail(source, "cut");
    EXPECT_EQ(cut.song.tickCount, 48);
    EXPECT_EQ(rowByte(cut.song, 2, 0, 0), 0x41);
    EXPECT_EQ(rowByte(cut.song, 2, 16, 0), 0x41);  // the second section starts at bar 2
    EXPECT_EQ(rowByte(cut.song, 2, 32, 0), 0x41);
    EXPECT_EQ(rowByte(cut.song, 1, 16, 10), 0x31);
}

TEST(ToolsCompile, WindowsFromEventsReleaseOrByHand) {
    const std::string source = kHeader + R"(
[[machine]]
name = "pad"
kind = "qrb_monsta"
params = { ampAttack = 0, ampDecay = 0, ampHold = 0, ampRelease = 44 }

[[machine]]
name = "given"
kind = "qrb_monsta"
window = [3, 9]

[[machine]]
name = "short"
kind = "qrb_monsta"
release = 2

[[machine]]
name = "silent"
kind = "qrb_monsta"

[[machine]]
name = "always"
kind = "qrb_drum"
window = "all"

[patterns.n]
columns = "note"
lines = '''
C-4
off
'''

[arrangement.main]
bars = 8
pad = ["3 n"]
given = ["1 n"]
short = ["2 n"]
always = []
)";
    const SongDescription song = compileOrFail(source).song;
    // pad: note at tick 32, off at 33; the release of 44 × 441 frames lasts 4.02 ticks of 4,828
    // frames, so the sound ends in tick 37; one tick of margin.
    EXPECT_EQ(song.blocks[1]->firstRow, 33);
    EXPECT_EQ(song.blocks[1]->lastRow, 33 + 5 + 1);
    // "window = [3, 9]" is taken as given, even though the note falls at tick 0.
    EXPECT_EQ(song.blocks[2]->firstRow, 3);
    EXPECT_EQ(song.blocks[2]->lastRow, 9);
    // short: the note at tick 16 gives firstRow 17 and the off falls at tick 17; the release of 2
    // ticks ends at tick 19, position 20, and one tick of margin gives 21.
    EXPECT_EQ(song.blocks[3]->firstRow, 17);
    EXPECT_EQ(song.blocks[3]->lastRow, 17 + 2 + 1 + 1);
    // silent has no events, so its window is 0..0; always has window "all" and no placements.
    EXPECT_EQ(song.blocks[4]->firstRow, 0);
    EXPECT_EQ(song.blocks[4]->lastRow, 0);
    EXPECT_EQ(song.blocks[5]->lastRow, 65535);
}

TEST(ToolsCompile, WorkOrderKeepsSlotOrderWhereTheGraphAllows) {
    const CompiledSong compiled = compileOrFail(kHeader + R"(
[[machine]]
name = "bus"
kind = "qrb_comp"
[[machine]]
name = "synth"
kind = "qrb_sweep"
[[machine]]
name = "verb"
kind = "qrb_reverb"
[[machine]]
name = "kick"
kind = "qrb_drum"

[graph]
connections = ["synth -> verb 80", "verb -> bus", "kick -> bus", "synth -> bus", "bus -> Master"]

[arrangement.main]
ticks = 1
)");
    // Slots are bus 1, synth 2, verb 3 and kick 4: synth, verb and kick keep slot order, bus waits
    // for all three of its inputs, and the Master comes last.
    EXPECT_EQ(compiled.song.workOrder, (std::vector<uint8_t>{2, 3, 4, 1, 0}));
    // The same function, on a graph with a loop or with the Master as a source.
    EXPECT_FALSE(stableWorkOrder(3, {{1, 2, 255}, {2, 1, 255}}).has_value());
    EXPECT_FALSE(stableWorkOrder(2, {{0, 1, 255}}).has_value());
    EXPECT_EQ(stableWorkOrder(4, {}), (std::vector<uint8_t>{1, 2, 3, 0}));
}

TEST(ToolsCompile, MasterLinesAndSamplesFromWavFiles) {
    TempDir dir;
    std::vector<int16_t> pcm(700);
    // A sawtooth of 700 samples between -1000 and 999, written as a 22,050 Hz WAV.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    writeFile(dir / "a.wav", makePcmWav(pcm, 22050));
    // The folder given last is where a.wav is looked up.
    const CompiledSong compiled = compileOrFail(kHeader + R"(
[master]
lines = '''
200 4 137
.   . 120
'''

[[machine]]
name = "voice"
kind = "qrb_sampler"
tracks = 2
samples = ["a.wav", { slot = 7, wav = "a.wav" }]

[arrangement.main]
ticks = 4
)",
                                                "", dir.path().string());
    const SongDescription& song = compiled.song;
    // The master lines give one row per line; a "." leaves its column at 255.
    EXPECT_EQ(song.masterVolume, (std::vector<uint8_t>{200, 255}));
    EXPECT_EQ(song.masterTpb, (std::vector<uint8_t>{4, 255}));
    EXPECT_EQ(song.masterBpm, (std::vector<uint8_t>{137, 120}));
    const MachineBlock& voice = *song.blocks[1];
    ASSERT_EQ(voice.samples.size(), 2u);
    // The plain file name takes slot 0; the table names slot 7 itself.
    EXPECT_EQ(voice.samples[0].slot, 0);
    EXPECT_EQ(voice.samples[1].slot, 7);
    EXPECT_EQ(voice.samples[0].data.size(), 3u * 65);       // 700 samples: three blocks of 320
    // Each block decodes to 640 bytes, 320 samples of two bytes, and is stored in 65 bytes.
    EXPECT_EQ(voice.samples[0].decodedSize, 3u * 640);
    EXPECT_EQ(voice.samples[0].codecFormat, CodecFormat{});  // {49, 1, 22050, 4478, 65, 0, 2, 320}
    // Nothing is placed, so each of the 4 ticks holds 10 zero bytes for a 2-track sampler.
    EXPECT_EQ(voice.rows, std::vector<uint8_t>(4 * 10, 0));
}

TEST(ToolsCompile, ErrorsNameFileLineColumnAndTheProblem) {
    struct Case {
        const char* what;
        std::string source;
        std::string location;   // "test.toml:LINE:COLUMN: " or "test.toml: "
        std::string message;    // a part of the message
    };
    const std::string machines = R"(
[[machine]]
name = "lead"
kind = "qrb_monsta"

[[machine]]
name = "kick"
kind = "qrb_drum"
)";
    const std::string arrangement = "\n[arrangement.main]\nbars = 1\n";
    // The location is matched as a prefix and the message as a substring, so the TOML syntax case
    // checks only the line and leaves the text free.
    const std::vector<Case> cases = {
        {"TOML syntax", "bpm = 137\ntpb = 4 4\n", "test.toml:2:", ""},
        {"unknown key", "bmp = 137\ntpb = 4\n", "test.toml:1:1: ", "unknown top-level key \"bmp\" (did you mean \"bpm\"?)"},
        {"tempo", "bpm = 7\ntpb = 4\n" + arrangement, "test.toml:1:7: ", "at least 30"},
        {"kind", kHeader + "[[machine]]\nname = \"x\"\nkind = \"qrb_monstah\"\n" + arrangement, "test.toml:5:8: ",
         "unknown machine kind \"qrb_monstah\" (did you mean \"qrb_monsta\"?)"},
        {"parameter", kHeader + "[[machine]]\nname = \"x\"\nkind = \"qrb_monsta\"\nparams = { cutof = 3 }\n" + arrangement,
         "test.toml:6:20: ", "unknown parameter \"cutof\" for qrb_monsta (did you mean \"cutoff\"?)"},
        {"parameter 255", kHeader + "[[machine]]\nname = \"x\"\nkind = \"qrb_monsta\"\nparams = { cutoff = 255 }\n" + arrangement,
         "test.toml:6:21: ", "cutoff must be an integer from 0 to 254"},
        {"twice", kHeader + machines + "[[machine]]\nname = \"lead\"\nkind = \"qrb_eq\"\n" + arrangement, "test.toml:12:8: ",
         "machine \"lead\" is defined twice"},
        {"connection target", kHeader + machines + "[graph]\nconnections = [\"lead -> leed 20\"]\n" + arrangement,
         "test.toml:12:25: ", "no machine named \"leed\" (did you mean \"lead\"?)"},
        {"connection amount", kHeader + machines + "[graph]\nconnections = [\"lead -> kick 256\"]\n" + arrangement,
         "test.toml:12:30: ", "the amount must be 0..255"},
        {"loop", kHeader + machines + "[graph]\nconnections = [\"lead -> kick\", \"kick -> lead\"]\n" + arrangement,
         "test.toml:12:", "loop"},
        {"master source", kHeader + machines + "[graph]\nconnections = [\"Master -> lead\"]\n" + arrangement,
         "test.toml:12:17: ", "the Master cannot feed another machine"},
        {"cell count", kHeader + "[patterns.p]\ncolumns = \"note cutoff\"\nlines = '''\nC-4 1\n  C-4\n'''\n" + arrangement,
         "test.toml:7:3: ", "this line has 1 cells, but the pattern has 2 columns"},
        {"note cell", kHeader + machines + "[patterns.p]\ncolumns = \"note\"\nlines = '''\nC-4\n  H-4\n'''\n" + arrangement +
                          "lead = [\"1 p\"]\n",
         "test.toml:15:3: ", "\"H-4\" is not a note"},
        {"255 cell", kHeader + machines + "[patterns.p]\ncolumns = \"cutoff\"\nlines = '''\n255\n'''\n" + arrangement +
                         "lead = [\"1 p\"]\n",
         "test.toml:14:1: ", "255 means \"no change\""},
        {"column", kHeader + machines + "[patterns.p]\ncolumns = \"note\"\nlines = '''\nC-4\n'''\n" + arrangement +
                       "kick = [\"1 p\"]\n",
         "test.toml:12:12: ", "which has no parameter \"note\""},
        {"pattern name", kHeader + machines + "[patterns.bass]\ncolumns = \"note\"\nlength = 4\n" + arrangement + "lead = [\"1 bas\"]\n",
         "test.toml:17:12: ", "no pattern named \"bas\" (did you mean \"bass\"?)"},
        {"bar 0", kHeader + machines + arrangement + "lead = [\"0 p\"]\n", "test.toml:14:10: ", "bar 0 is out of range"},
        {"beat 5", kHeader + machines + arrangement + "lead = [\"1.5 p\"]\n", "test.toml:14:10: ", "beat 5 is out of range"},
        {"count", kHeader + machines + arrangement + "lead = [\"1 p y2\"]\n", "test.toml:14:14: ",
         "\"y2\" is neither a count"},
        {"transpose", kHeader + machines + "[patterns.p]\ncolumns = \"note\"\nlines = '''\nB-15\n'''\n" + arrangement +
                          "lead = [\"1 p +1\"]\n",
         "test.toml:14:1: ", "leaves the notes C-0 to B-15"},
        {"machine key", kHeader + machines + arrangement + "led = [\"1 p\"]\n", "test.toml:14:1: ",
         "\"led\" is neither a key of it nor a machine (did you mean \"lead\"?)"},
        {"no length", kHeader + "[arrangement.main]\n", "test.toml:3:", "needs its length"},
        {"sections too long", kHeader + "[section.s]\nbars = 2\n[arrangement.main]\nbars = 1\nsections = [\"s\"]\n",
         "test.toml:7:", "the sections last 2 bars, longer than the arrangement (1 bar)"},
        {"two arrangements", kHeader + "[arrangement.a]\nbars = 1\n[arrangement.b]\nbars = 1\n", "test.toml: ",
         "choose one with --arrangement (a, b)"},
        {"sample file", kHeader + "[[machine]]\nname = \"s\"\nkind = \"qrb_sampler\"\nsamples = [\"missing.wav\"]\n" + arrangement,
         "test.toml:6:12: ", "sample missing.wav: cannot open"},
        {"sample folder", kHeader + "[[machine]]\nname = \"s\"\nkind = \"qrb_sampler\"\nsamples = [\".\"]\n" + arrangement,
         "test.toml:6:12: ", "sample .: cannot read the file"},
        {"samples elsewhere", kHeader + "[[machine]]\nname = \"s\"\nkind = \"qrb_eq\"\nsamples = []\n" + arrangement,
         "test.toml:6:11: ", "only a qrb_sampler carries samples"},
        {"nesting", "a = " + std::string(200, '[') + "\n", "test.toml:1:", "nested more than 64 deep"},
        {"UTF-8", "title = 'Caf\xc3\xa9'\nx = '\xa7'\n", "test.toml:2:6: ", "not valid UTF-8"},
        {"surrogate", "x = '\xed\xa0\x80'\n", "test.toml:1:6: ", "not valid UTF-8"},
        {"an image", std::string("ZTK\0\x89\x04", 6), "test.toml: ", "a song image, not a song source"},
    };
    // compileError returns an empty string when the source compiles, which fails the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = compileError(c.source);
        ASSERT_FALSE(error.empty()) << "compiled";
        // Comparing only the first location.size() characters lets a case omit the column.
        EXPECT_EQ(error.substr(0, c.location.size()), c.location) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}
