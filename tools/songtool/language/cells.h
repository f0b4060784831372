// Pattern cells: note names, note off, empty cells and byte values, read and written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/songtool/language/parameter_names.h"

// A cell read from a pattern: empty (writes nothing) or a byte.
struct CellValue {
    bool empty = true;
    uint8_t byte = 0;
    bool feed = false;  // the sampler's `feed`: the byte is kFeedNote, and the track's slot is kFeedSlot
};

// A sampler's `feed` cell: a note that plays nothing but counts as sounding until the next
// block, so that the sampler feeds its effects (and they keep running) on that tick. It is the
// note C-4 on slot 255, a slot that never holds a sample.
inline constexpr uint8_t kFeedNote = 0x41;
inline constexpr uint8_t kFeedSlot = 255;
inline constexpr std::string_view kFeedCell = "feed";
inline bool isFeed(uint8_t note, uint8_t slot) { return note == kFeedNote && slot == kFeedSlot; }

// Reads one cell for a column; on failure returns nothing and sets `error` to a sentence that
// says what the column accepts.
std::optional<CellValue> parseCell(std::string_view text, const ColumnInfo& column, std::string& error);

// The note byte of a name such as C-4, F#3, Bb2 or B-10; nothing if it is not one.
std::optional<uint8_t> parseNoteName(std::string_view text);

// The cell that a decompiled pattern writes for a byte: "." for the column's empty byte.
std::string formatCell(uint8_t byte, const ColumnInfo& column);

// The name of a note byte with semitone 1..12 ("C-4", "C#4"), else "$HH".
std::string noteName(uint8_t note);

// A note byte moved by `semitones`; nothing when it leaves C-0..B-15 or has no pitch name.
std::optional<uint8_t> transposeNote(uint8_t note, int semitones);
