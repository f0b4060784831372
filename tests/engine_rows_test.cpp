// Row tables, the generic tick rule and the note table.
#include <gtest/gtest.h>

#include <vector>

#include "machines/machine.h"
#include "support/song_builder.h"

namespace {

// A machine with the generic rule and nothing else, to watch currentRow.
class RowMachine : public MachineKind<RowMachine> {
public:
    RowMachine(const Rows& rows, int rowBytes) { buildRows(machineBlock(rows), rowBytes, rowBytes); }
    int work(float*, int, float) override { return 1; }
    const std::vector<uint8_t>& current() const { return currentRow; }
};

}  // namespace

TEST(RowTable, CopiesRowMajorRowsIntoRecords) {
    // A0 B0 A1 B1 A2 B2 → (A0, B0), (A1, B1), (A2, B2), in records of 4 bytes.
    const std::vector<uint8_t> data = {0xA0, 0xB0, 0xA1, 0xB1, 0xA2, 0xB2};
    RowTable table(data.data(), 3, 2, 4);
    ASSERT_EQ(table.rows(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(table.record(i)[0], 0xA0 + i);
        EXPECT_EQ(table.record(i)[1], 0xB0 + i);
        EXPECT_EQ(table.record(i)[2], 0);
        EXPECT_EQ(table.record(i)[3], 0);
    }
}

TEST(GenericTick, AppliesRowsInOrderAndKeepsValuesAfterTheLast) {
    // Two rows of three bytes: (1, 255, 3) then (255, 255, 9).
    RowMachine machine({{1, 255, 3}, {255, 255, 9}}, 3);
    machine.tick();
    EXPECT_EQ(machine.current(), (std::vector<uint8_t>{1, 0, 3}));
    EXPECT_EQ(machine.rowIndex, 1);
    machine.tick();
    EXPECT_EQ(machine.current(), (std::vector<uint8_t>{1, 0, 9}));
    for (int i = 0; i < 5; ++i) machine.tick();
    EXPECT_EQ(machine.current(), (std::vector<uint8_t>{1, 0, 9}));
    EXPECT_EQ(machine.rowIndex, 2);
}

TEST(GenericTick, RowOfNoValueChangesNothing) {
    RowMachine machine({{7, 8}, {255, 255}}, 2);
    machine.tick();
    machine.tick();
    EXPECT_EQ(machine.current(), (std::vector<uint8_t>{7, 8}));
}

TEST(NoteTable, MatchesReferenceFrequencies) {
    NoteTable table;
    struct Case {
        int note;
        float hz;
    };
    for (const Case& c : {Case{0x41, 261.6256103515625f}, Case{0x4A, 440.00006103515625f},
                          Case{0x01, 16.351600646972656f}, Case{0x00, 15.433855056762695f},
                          Case{0x4C, 493.88330078125f}, Case{0x50, 493.88330078125f}}) {
        EXPECT_EQ(table[c.note], c.hz) << "note " << c.note;
    }
}
