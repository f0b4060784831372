/*
 * Checks NoteTable against exact float frequencies for six note bytes; 0x4C and 0x50 must give the
 * same 493.88 Hz.
 */
#include <gtest/gtest.h>

#include "engine/machine.h"

TEST(NoteTable, MatchesReferenceFrequencies) {
    NoteTable table;
    EXPECT_EQ(table[0x41], 261.6256103515625f);
    EXPECT_EQ(table[0x4A], 440.00006103515625f);
    EXPECT_EQ(table[0x01], 16.351600646972656f);
    EXPECT_EQ(table[0x00], 15.433855056762695f);
    EXPECT_EQ(table[0x4C], 493.88330078125f);
    EXPECT_EQ(table[0x50], 493.88330078125f);
}
