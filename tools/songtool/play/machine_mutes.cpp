/*
 * Keeps one mute flag and one solo flag per machine slot of a song version, both sized from its
 * machine count and all clear at first. Slot 0, the Master, is never toggled. Flags turn into
 * machine names and back, so an edited version of the song keeps the same machines muted and
 * soloed by name. silentSlots hands the flagged slots to stemMutedSlots, which works out the
 * silenced sends as a render with --mute and --solo would.
 */
#include "tools/songtool/play/machine_mutes.h"

#include <algorithm>

#include "tools/songtool/commands.h"

MachineMutes::MachineMutes(const SongVersion& version)
    : muted_(static_cast<size_t>(version.loaded.song.machineCount()), false), soloed_(muted_) {}

bool MachineMutes::toggle(std::vector<bool>& flags, int slot) {
    // Slot 0 and any slot past the machine count the flags were sized with are refused.
    if (slot <= 0 || slot >= static_cast<int>(flags.size())) return false;
    flags[static_cast<size_t>(slot)] = !flags[static_cast<size_t>(slot)];
    return true;
}

std::vector<std::string> MachineMutes::namesOf(const std::vector<bool>& flags, const SongVersion& version) {
    std::vector<std::string> names;
    for (size_t slot = 0; slot < flags.size(); ++slot) {
        if (flags[slot]) names.push_back(version.nameOf(static_cast<int>(slot)));
    }
    return names;
}

std::vector<bool> MachineMutes::flagsOf(const std::vector<std::string>& names, const SongVersion& version) {
    std::vector<bool> flags(static_cast<size_t>(version.loaded.song.machineCount()), false);
    const auto& all = version.loaded.machineNames;
    for (const std::string& name : names) {
        const auto it = std::find(all.begin(), all.end(), name);
        // A name the new version lacks is dropped, and so is one found only at slot 0; std::find
        // takes the first slot with that name.
        if (it != all.end() && it != all.begin()) flags[static_cast<size_t>(it - all.begin())] = true;
    }
    return flags;
}

MachineMutes MachineMutes::carriedOver(const SongVersion& from, const SongVersion& to) const {
    MachineMutes carried(to);
    // Names are read against `from`, the version these flags were set in, and flags are laid out
    // by `to`'s slots.
    carried.muted_ = flagsOf(mutedNames(from), to);
    carried.soloed_ = flagsOf(soloedNames(from), to);
    return carried;
}

std::vector<int> MachineMutes::silentSlots(const SongDescription& song) const {
    std::vector<int> mute, solo;
    for (size_t slot = 0; slot < muted_.size(); ++slot) {
        if (muted_[slot]) mute.push_back(static_cast<int>(slot));
        if (soloed_[slot]) solo.push_back(static_cast<int>(slot));
    }
    return stemMutedSlots(song, mute, solo);
}
