// Terminals send ESC [ C for Right, ESC [ 5 ~ for Page Up, ESC [ H or ESC [ 1 ~ or ESC O H for
// Home; anything else after an Escape is swallowed with it. Backspace comes as DEL or as ^H.
#include "tools/songtool/play/play_keys.h"

#include <cctype>

namespace {

constexpr char kEscape = 0x1B;

// The key of a whole sequence (after ESC), or None.
PlayKey sequenceKey(const std::string& sequence) {
    if (sequence == "[C" || sequence == "OC") return PlayKey::BarForward;
    if (sequence == "[D" || sequence == "OD") return PlayKey::BarBack;
    if (sequence == "[5~") return PlayKey::SectionBack;
    if (sequence == "[6~") return PlayKey::SectionForward;
    if (sequence == "[H" || sequence == "OH" || sequence == "[1~" || sequence == "[7~") return PlayKey::Home;
    return PlayKey::None;
}

// True once `sequence` (after ESC) can take no more bytes.
bool sequenceComplete(const std::string& sequence) {
    if (sequence.empty()) return false;
    if (sequence[0] != '[' && sequence[0] != 'O') return true;  // Alt+key: two bytes
    if (sequence.size() < 2) return false;
    const unsigned char last = static_cast<unsigned char>(sequence.back());
    return last >= 0x40 && last <= 0x7E;
}

KeyPress byteKey(char c) {
    switch (c) {
        case '\t': return {PlayKey::Tab};
        case '\r': case '\n': return {PlayKey::Enter};
        case 0x7F: case 0x08: return {PlayKey::Backspace};
        default: break;
    }
    if (!std::isprint(static_cast<unsigned char>(c))) return {};
    if (std::isdigit(static_cast<unsigned char>(c))) return {PlayKey::Digit, c - '0', c};
    switch (c) {
        case 'q': case 'Q': return {PlayKey::Quit, 0, c};
        case ' ': return {PlayKey::Pause, 0, c};
        case 'l': case 'L': return {PlayKey::Loop, 0, c};
        case 'm': case 'M': return {PlayKey::Mute, 0, c};
        case 's': case 'S': return {PlayKey::Solo, 0, c};
        default: return {PlayKey::Text, 0, c};
    }
}

}  // namespace

std::vector<KeyPress> PlayKeyDecoder::feed(const std::string& bytes, int64_t nowMs) {
    std::vector<KeyPress> keys;
    if (!pending_.empty() && bytes.empty() && nowMs - pendingSinceMs_ > kSequenceGapMs) {
        if (pending_.size() == 1) keys.push_back({PlayKey::Escape});  // a lone Escape
        pending_.clear();
    }
    for (const char c : bytes) {
        if (!pending_.empty()) {
            pending_ += c;
            const std::string sequence = pending_.substr(1);
            if (sequenceComplete(sequence) || pending_.size() > 8) {
                if (const PlayKey key = sequenceKey(sequence); key != PlayKey::None) keys.push_back({key});
                pending_.clear();
            }
            continue;
        }
        if (c == kEscape) {
            pending_ = c;
            pendingSinceMs_ = nowMs;
        } else if (const KeyPress press = byteKey(c); press.key != PlayKey::None) {
            keys.push_back(press);
        }
    }
    return keys;
}
