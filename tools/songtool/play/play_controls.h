// What songtool play's keys do: a command each, and after m or s the machine to mute or solo,
// by the digit of a listed instrument or by its name (Tab completes, Enter takes it, Escape
// lets it go). Names are found as --mute and --solo find them; what cannot be found is said
// on the status line.
#pragma once

#include <string>

#include "tools/songtool/play/play_keys.h"
#include "tools/songtool/play/song_version.h"

class PlayControls {
public:
    struct Action {
        enum class Kind { None, Quit, Pause, BarBack, BarForward, SectionBack, SectionForward, Home, Loop, Mute, Solo };
        Kind kind = Kind::None;
        int slot = 0;  // Mute, Solo: the machine
    };

    // One key, with the song `version` playing: what the session is to do.
    Action press(const KeyPress& key, const SongVersion& version);
    // While a machine is being named, what the status line shows of it ("mute: ki_"); else empty.
    std::string prompt() const;
    // What the last key had to say (no such machine, the names a Tab could mean); the next
    // key clears it.
    const std::string& message() const { return message_; }

private:
    enum class Mode { Commands, Which, Name };  // Which: m or s was pressed

    Action command(const KeyPress& key);
    Action which(const KeyPress& key, const SongVersion& version);
    Action name(const KeyPress& key, const SongVersion& version);
    Action named(const SongVersion& version);
    void complete(const SongVersion& version);
    const char* verb() const { return solo_ ? "solo" : "mute"; }

    Mode mode_ = Mode::Commands;
    bool solo_ = false;
    std::string name_;
    std::string message_;
};

// The help line shown above the status line.
const char* playKeysHelp();
