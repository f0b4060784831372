// Note bytes are octave × 16 + semitone (1 = C .. 12 = B); 0 is no note and 255 note off.
#include "tools/songtool/language/cells.h"

#include <array>
#include <charconv>

namespace {

// Indexed by semitone - 1. Naturals carry "-", so each name is two characters followed by the
// octave.
constexpr std::array<std::string_view, 12> kSharpNames = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                           "F#", "G-", "G#", "A-", "A#", "B-"};

// True for "." or "...", but not for an empty string.
bool isDots(std::string_view text) { return !text.empty() && text.find_first_not_of('.') == std::string_view::npos; }

std::optional<int> parseDecimal(std::string_view text) {
    int value = 0;
    // At most three digits, so the parsed value stays far inside int's range; "1000" is refused.
    if (text.empty() || text.size() > 3) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<int> parseHexByte(std::string_view text) {
    // Exactly "$" followed by two hex digits: "$FF" gives 255, while "$F" and "$100" give nothing.
    if (text.size() != 3 || text[0] != '$') return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data() + 1, text.data() + 3, value, 16);
    if (error != std::errc() || end != text.data() + 3) return std::nullopt;
    return value;
}

}  // namespace

std::optional<uint8_t> parseNoteName(std::string_view text) {
    if (text.size() < 3 || text.size() > 4) return std::nullopt;
    // Indexed by letter - 'A', with C as semitone 1, so A is 10 and G is 8.
    static constexpr std::array<int, 7> kLetterSemitone = {10, 12, 1, 3, 5, 6, 8};  // A..G
    const char letter = text[0];
    if (letter < 'A' || letter > 'G') return std::nullopt;
    int semitone = kLetterSemitone[static_cast<size_t>(letter - 'A')];
    const char accidental = text[1];
    if (accidental == '#') {
        semitone += 1;
    } else if (accidental == 'b') {
        semitone -= 1;
    } else if (accidental != '-') {
        return std::nullopt;
    }
    const std::string_view octaveText = text.substr(2);
    // A two-digit octave may not start with 0, so "C-05" is refused while "C-5" and "B-10" are
    // read.
    if (octaveText.size() == 2 && octaveText[0] == '0') return std::nullopt;
    int octave = 0;
    const auto [end, error] = std::from_chars(octaveText.data(), octaveText.data() + octaveText.size(), octave);
    if (error != std::errc() || end != octaveText.data() + octaveText.size() || octave > 15) return std::nullopt;
    // Cb and B# cross into the neighbouring octave.
    const int index = octave * 12 + semitone - 1;
    if (index < 0 || index >= 16 * 12) return std::nullopt;
    // F#3 gives semitone 7 and index 36 + 6 = 42, which becomes (3 << 4) | 7 = 0x37.
    return static_cast<uint8_t>((index / 12) << 4 | (index % 12 + 1));
}

std::string noteName(uint8_t note) {
    const int semitone = note & 15;
    // A low nibble of 0 or 13..15 has no pitch name and prints as raw hex: 0x40 gives "$40".
    if (semitone < 1 || semitone > 12 || note == 255) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        return std::string("$") + kHex[note >> 4] + kHex[note & 15];
    }
    // 0x37 gives "F#3", and 0xA1 gives "C-10".
    return std::string(kSharpNames[static_cast<size_t>(semitone - 1)]) + std::to_string(note >> 4);
}

std::optional<uint8_t> transposeNote(uint8_t note, int semitones) {
    const int semitone = note & 15;
    if (semitone < 1 || semitone > 12 || note == 255) return std::nullopt;
    // The note is counted in semitones from C-0: C-4 (0x41) moved by +12 gives index 60 and 0x51,
    // while C-0 moved by -1 gives -1 and nothing.
    const int index = (note >> 4) * 12 + semitone - 1 + semitones;
    if (index < 0 || index >= 16 * 12) return std::nullopt;
    return static_cast<uint8_t>((index / 12) << 4 | (index % 12 + 1));
}

std::optional<CellValue> parseCell(std::string_view text, const ColumnInfo& column, std::string& error) {
    // Dots and raw "$HH" bytes are tried before the column's role, so every column takes them.
    if (isDots(text)) return CellValue{};
    if (const auto hex = parseHexByte(text)) return CellValue{false, static_cast<uint8_t>(*hex)};
    const bool noteColumn = column.role == ColumnRole::Note || column.role == ColumnRole::SamplerNote;
    if (noteColumn) {
        // "off" and "===" both give byte 255.
        if (text == "off" || text == "===") return CellValue{false, 255};
        if (const auto note = parseNoteName(text)) return CellValue{false, *note};
        // The feed flag tells the caller to put kFeedSlot in the track's slot cell; the byte alone
        // is plain C-4.
        if (text == kFeedCell && column.role == ColumnRole::SamplerNote) return CellValue{false, kFeedNote, true};
        // Any other note column that reads "feed" gets an error saying which machine it belongs
        // to, not the general note message.
        if (text == kFeedCell) {
            error = "\"feed\" is a sampler's cell: it keeps the effects after a qrb_sampler running";
            return std::nullopt;
        }
        error = "\"" + std::string(text) + "\" is not a note: a note column takes a note such as C-4, F#3 or Bb2 "
                "(octave 0..15), off, dots for an empty cell, or a raw byte $00..$FF";
        if (column.role == ColumnRole::SamplerNote) error += ", or feed";
        return std::nullopt;
    }
    // Decimal bytes are read only outside note columns, so "65" in a note column is an error there
    // and must be written as "$41".
    if (const auto value = parseDecimal(text); value && *value <= 255) {
        return CellValue{false, static_cast<uint8_t>(*value)};
    }
    error = "\"" + std::string(text) + "\" is not a byte: this column takes 0..255, $00..$FF, or dots for an "
            "empty cell";
    return std::nullopt;
}

std::string formatCell(uint8_t byte, const ColumnInfo& column) {
    // The column's empty byte always prints as a dot, before any note or number formatting.
    if (byte == column.emptyByte) return ".";
    if (column.role == ColumnRole::Note || column.role == ColumnRole::SamplerNote) {
        // Byte 255 prints as "off" in note columns; in any other column it prints as "255".
        return byte == 255 ? "off" : noteName(byte);
    }
    return std::to_string(byte);
}
