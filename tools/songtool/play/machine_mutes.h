// The machines the listener has muted and soloed, and the sends that silences: the same ones
// that a render with --mute and --solo silences.
#pragma once

#include <string>
#include <vector>

#include "tools/songtool/play/song_version.h"

class MachineMutes {
public:
    explicit MachineMutes(const SongVersion& version);

    // False, and nothing changes, for the Master (slot 0) or a slot the song does not have.
    bool toggleMute(int slot) { return toggle(muted_, slot); }
    bool toggleSolo(int slot) { return toggle(soloed_, slot); }

    std::vector<std::string> mutedNames(const SongVersion& version) const { return namesOf(muted_, version); }
    std::vector<std::string> soloedNames(const SongVersion& version) const { return namesOf(soloed_, version); }
    // The same machines by name in another version of the song (names it lacks are let go).
    MachineMutes carriedOver(const SongVersion& from, const SongVersion& to) const;
    // The slots whose sends are silent.
    std::vector<int> silentSlots(const SongDescription& song) const;

private:
    bool toggle(std::vector<bool>& flags, int slot);
    static std::vector<std::string> namesOf(const std::vector<bool>& flags, const SongVersion& version);
    static std::vector<bool> flagsOf(const std::vector<std::string>& names, const SongVersion& version);

    std::vector<bool> muted_, soloed_;  // per slot
};
