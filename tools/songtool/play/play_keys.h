// The keys of songtool play, decoded from the console's bytes: printable characters as they come
// (with the command each one is, if any), Tab, Enter, Backspace, and the escape sequences of the
// arrow, page and Home keys. A lone Escape is told from the start of a sequence by the pause
// after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class PlayKey {
    None, Quit, Pause, BarBack, BarForward, SectionBack, SectionForward, Home, Loop, Mute, Solo,
    Digit,      // 0-9
    Text,       // any other printable character
    Tab, Enter, Backspace, Escape,
};

struct KeyPress {
    PlayKey key = PlayKey::None;
    int digit = 0;
    char text = 0;  // the character typed, for every printable key (a name being typed)
};

class PlayKeyDecoder {
public:
    static constexpr int64_t kSequenceGapMs = 30;

    // Bytes read at nowMs (possibly none: lets a waiting Escape count as a lone one).
    std::vector<KeyPress> feed(const std::string& bytes, int64_t nowMs);

private:
    std::string pending_;  // an unfinished escape sequence
    int64_t pendingSinceMs_ = 0;
};
