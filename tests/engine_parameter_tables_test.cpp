// The parameter tables of the machine kinds against the kinds' layouts, and the column names
// and empty cells that the song tools take from them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "song/machine_kinds.h"
#include "song/parameter_tables.h"
#include "tools/songtool/language/parameter_names.h"

namespace {

// Expected byte counts of one kind: its globals appear once per row, its perTrack bytes once for
// each track.
struct KindBytes {
    MachineType type;
    int globals;
    int perTrack;
};

// Global and per-track bytes of every kind with code, as the image format fixes them.
const KindBytes kKindsWithCode[] = {
    {MachineType::Drum, 14, 3},   {MachineType::Disto, 2, 0},    {MachineType::Sweep, 10, 1},
    {MachineType::Filter, 3, 0},  {MachineType::Delay, 10, 0},   {MachineType::Comp, 3, 0},
    {MachineType::SweepB, 17, 1}, {MachineType::Flange, 3, 0},   {MachineType::Eq, 9, 0},
    {MachineType::Shaper, 3, 0},  {MachineType::Reverb, 5, 0},   {MachineType::Bandsaw, 13, 1},
    {MachineType::Sampler, 0, 5}, {MachineType::Glitch, 8, 0},   {MachineType::Monsta, 29, 1},
};

}  // namespace

// Each table covers the globals plus one track's bytes, entry i describing byte i; Monsta, for
// example, has 29 + 1 = 30 entries. Names must be unique, though entries with an empty name may
// repeat.
TEST(ParameterTables, EveryKindWithCodeHasOneEntryPerByteOfItsLayout) {
    for (const KindBytes& kind : kKindsWithCode) {
        const MachineLayout& layout = *machineLayout(kind.type);
        SCOPED_TRACE(std::string(layout.name));
        EXPECT_EQ(layout.globals, kind.globals);
        EXPECT_EQ(layout.perTrack, kind.perTrack);
        const auto table = parameterTable(kind.type);
        ASSERT_EQ(table.size(), static_cast<size_t>(kind.globals + kind.perTrack));
        std::set<std::string_view> names;
        for (size_t i = 0; i < table.size(); ++i) {
            EXPECT_EQ(table[i].byte, static_cast<int>(i));
            if (!table[i].name.empty()) {
                EXPECT_TRUE(names.insert(table[i].name).second) << table[i].name;
            }
        }
    }
}

TEST(ParameterTables, KindsWithoutCodeAndUnknownTypeBytesHaveNone) {
    // Type bytes with no code or unknown to the format give no table and no row parameter, byte 0
    // included.
    for (int number : {0, 10, 11, 12, 13, 14, 21, 200, 255}) {
        const auto type = static_cast<MachineType>(number);
        EXPECT_TRUE(parameterTable(type).empty()) << number;
        EXPECT_EQ(rowParameter(type, 0), nullptr) << number;
    }
    // 21 has no layout at all, and 200 has no block in the image.
    EXPECT_EQ(machineLayout(static_cast<MachineType>(21)), nullptr);
    EXPECT_FALSE(hasMachineBlock(static_cast<MachineType>(200)));
}

TEST(ParameterTables, OnlyDelayAndReverbAreAlwaysWorked) {
    // Walks every possible type byte, so alwaysWorked must be true for Delay and Reverb and false
    // for every other byte.
    for (int number = 0; number <= 255; ++number) {
        const auto type = static_cast<MachineType>(number);
        EXPECT_EQ(alwaysWorked(type), type == MachineType::Delay || type == MachineType::Reverb) << number;
    }
}

TEST(ParameterTables, RolesRangesAndEmptyCellsOfRowBytes) {
    struct Case {
        MachineType type;
        int byte;
        ParameterRole role;
        int highest;
        int neutral;
    };
    // Bytes past the one-track table reach later tracks: Monsta's per-track byte starts at 29, so
    // byte 33 is track 5; the sampler's five per-track bytes put track 3's note at 10.
    const Case cases[] = {
        {MachineType::Monsta, 18, ParameterRole::Parameter, 254, 255},   // ampRelease
        {MachineType::Monsta, 29, ParameterRole::Note, 255, 0},          // track 1's note
        {MachineType::Monsta, 33, ParameterRole::Note, 255, 0},          // track 5's note
        {MachineType::Drum, 16, ParameterRole::Parameter, 254, 255},     // a strike level
        {MachineType::Sweep, 10, ParameterRole::Note, 255, 0},
        {MachineType::Sampler, 0, ParameterRole::SamplerNote, 255, 0},
        {MachineType::Sampler, 10, ParameterRole::SamplerNote, 255, 0},  // track 3's note
        {MachineType::Sampler, 7, ParameterRole::SamplerByte, 255, 0},   // track 2's volume
        {MachineType::Delay, 6, ParameterRole::Parameter, 254, 255},     // kept, never read
    };
    // Plain parameters top out at 254 and use 255 as their empty cell, while note bytes span 0 to
    // 255 with 0 as their empty cell.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(machineLayout(c.type)->name) + " byte " + std::to_string(c.byte));
        const ParameterInfo* parameter = rowParameter(c.type, c.byte);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->role, c.role);
        EXPECT_EQ(parameter->lowest, 0);
        EXPECT_EQ(parameter->highest, c.highest);
        EXPECT_EQ(parameter->neutral, c.neutral);
        // columnInfo must agree with rowParameter on the role and take the neutral value as its
        // empty byte.
        const ColumnInfo column = columnInfo(c.type, c.byte);
        EXPECT_EQ(column.role, c.role);
        EXPECT_EQ(column.emptyByte, c.neutral);
    }
    // Eq has nine global bytes and no per-track ones, so byte 9 is already out of range, as is any
    // negative byte.
    EXPECT_EQ(rowParameter(MachineType::Eq, 9), nullptr);   // past the globals of an effect
    EXPECT_EQ(rowParameter(MachineType::Eq, -1), nullptr);
}

TEST(ParameterTables, SongSourceNamesResolveToTheirBytesAndBack) {
    struct Case {
        MachineType type;
        int tracks;
        const char* name;
        int byte;
    };
    // Names of later tracks' bytes carry the track number: Monsta's note3 with 3 tracks is 29 + 2
    // = 31, and the sampler's effectValue3 is 2 × 5 + 4 = 14.
    const Case cases[] = {
        {MachineType::Monsta, 1, "unisonVoices", 0},  {MachineType::Monsta, 1, "ampRelease", 18},
        {MachineType::Monsta, 1, "panCentre", 28},    {MachineType::Monsta, 3, "note3", 31},
        {MachineType::Drum, 1, "noiseTrigger", 16},   {MachineType::Drum, 1, "mixedDecayTime", 10},
        {MachineType::Sweep, 1, "note", 10},          {MachineType::SweepB, 1, "waveform2", 2},
        {MachineType::SweepB, 1, "filterEnvAmount", 16}, {MachineType::Bandsaw, 4, "note2", 14},
        {MachineType::Bandsaw, 1, "releaseTime", 6},  {MachineType::Sampler, 3, "effectValue3", 14},
        {MachineType::Sampler, 2, "slot2", 6},        {MachineType::Delay, 1, "feedbackLeft", 8},
        {MachineType::Delay, 1, "byte6", 6},          {MachineType::Reverb, 1, "byte4", 4},
        {MachineType::Eq, 1, "eqHighResonance", 8},   {MachineType::Glitch, 1, "stretchGrain", 7},
        {MachineType::Filter, 1, "filterCutoff", 1},  {MachineType::Shaper, 1, "shaperFold", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup must work both ways: the name gives the byte, and the byte, for the same
        // track count, gives the name back.
        EXPECT_EQ(resolveColumn(c.type, c.tracks, c.name), c.byte);
        EXPECT_EQ(columnName(c.type, c.tracks, c.byte), c.name);
    }
    // A track number beyond the machine's tracks, and a kind whose row has one track whatever
    // its track byte says.
    EXPECT_EQ(resolveColumn(MachineType::Monsta, 2, "note3"), std::nullopt);
    EXPECT_EQ(resolveColumn(MachineType::Sweep, 4, "note2"), std::nullopt);
    // columnNames lists the reverb's named columns in byte order; its fifth byte, resolved above
    // as byte4, is not among them.
    EXPECT_EQ(columnNames(MachineType::Reverb, 1), (std::vector<std::string>{"dryLevel", "wetLevel", "decay", "combMix"}));
}
