// Stems and command-line times: which sends a render mutes, and where it starts and stops.
#include <algorithm>
#include <charconv>

#include "song/machine_kinds.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/console.h"
#include "tools/songtool/language/song_grammar.h"
#include "tools/songtool/language/source_text.h"

namespace {

// Accepts only plain decimal digits, up to 12 characters, so "3" is a slot number while "3a" or "
// 3" are tried as names; from_chars would take "-1", which the value < 0 check rejects.
std::optional<int64_t> parseWhole(std::string_view text) {
    int64_t value = 0;
    if (text.empty() || text.size() > 12) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// Marks `slot` and every slot it reaches along the connections (downstream), or every slot
// that reaches it (upstream).
void markChain(const SongDescription& song, int slot, bool downstream, std::vector<bool>& marked) {
    // Depth-first walk with an explicit stack; the marked check ends cycles and repeated visits,
    // and each slot it visits scans every connection.
    std::vector<int> pending = {slot};
    while (!pending.empty()) {
        const int at = pending.back();
        pending.pop_back();
        if (marked[at]) continue;
        marked[at] = true;
        for (const Connection& c : song.connections) {
            if (downstream && c.source == at) pending.push_back(c.target);
            if (!downstream && c.target == at) pending.push_back(c.source);
        }
    }
}

}  // namespace

// Builds a tempo map from the song with the given beats per bar and narrows the parsed tick to
// int.
std::optional<int> parseTimeToTick(const std::string& text, const SongDescription& song, std::string& error,
                                   int beatsPerBar) {
    const auto tick = parseSongTime(text, TempoMap(song, beatsPerBar), error);
    if (!tick) return std::nullopt;
    return static_cast<int>(*tick);
}

// Each item is either a whole number, taken as a slot below the machine count, or an exact machine
// name, whose index in machineNames is the slot. Duplicates are kept here, and stemMutedSlots
// removes them later.
std::optional<std::vector<int>> resolveMachines(const std::vector<std::string>& items, const LoadedImage& loaded,
                                                std::string& error) {
    const int count = loaded.song.machineCount();
    std::vector<int> slots;
    for (const std::string& item : items) {
        if (item.empty()) continue;   // "kick,,hat" and a trailing comma
        if (const auto number = parseWhole(item)) {
            // Slot 0 passes this check; stemMutes rejects it afterwards.
            if (*number >= count) {
                error = "no machine in slot " + item + ": the song's machines are slots 1.." + std::to_string(count - 1) +
                        " (songtool info lists them)";
                return std::nullopt;
            }
            slots.push_back(static_cast<int>(*number));
            continue;
        }
        const auto it = std::find(loaded.machineNames.begin(), loaded.machineNames.end(), item);
        if (it == loaded.machineNames.end()) {
            // The Master is no machine to mute or solo: never suggested.
            const std::vector<std::string> names(loaded.machineNames.begin() + std::min<size_t>(1, loaded.machineNames.size()),
                                                 loaded.machineNames.end());
            const std::string unknown = "no machine " + inQuotes(item);
            error = withSuggestion(unknown, item, names);
            // The slot-number hint is added only when withSuggestion found no close name to offer.
            if (error == unknown) error += " (give names or slot numbers 1.." + std::to_string(count - 1) + "; songtool info lists them)";
            return std::nullopt;
        }
        slots.push_back(static_cast<int>(it - loaded.machineNames.begin()));
    }
    return slots;
}

// Example: soloing synth 3, which feeds effect 5 and then Master 0, marks {3,5,0} as heard.
// Soloing effect 5, fed by 3 and 4, marks downstream {5,0}, then walks upstream from 5 to reach 3
// and 4. Every slot from 1 up that is not heard is added to the mutes.
std::vector<int> stemMutedSlots(const SongDescription& song, const std::vector<int>& mute, const std::vector<int>& solo) {
    std::vector<int> muted = mute;
    if (!solo.empty()) {
        // What a soloed machine sends on is heard; an effect is heard with what feeds it.
        std::vector<bool> heard(static_cast<size_t>(song.machineCount()), false);
        for (int slot : solo) {
            std::vector<bool> chain(heard.size(), false);
            markChain(song, slot, true, chain);
            if (!playsNotes(song.machineTypes[slot])) {
                // The start slot is unmarked first; otherwise the upstream walk would stop at once
                // on its already-marked start.
                chain[slot] = false;
                markChain(song, slot, false, chain);
            }
            for (size_t k = 0; k < chain.size(); ++k) heard[k] = heard[k] || chain[k];
        }
        // Starts at 1, so the Master is never muted.
        for (int slot = 1; slot < song.machineCount(); ++slot) {
            if (!heard[slot]) muted.push_back(slot);
        }
    }
    // Sorting before std::unique is needed because unique only removes adjacent duplicates; mutes
    // and solo-derived mutes may overlap.
    std::sort(muted.begin(), muted.end());
    muted.erase(std::unique(muted.begin(), muted.end()), muted.end());
    return muted;
}

// Example: solo bass and mute hat give "bass-no-hat"; only a mute of hat gives "no-hat"; with
// neither, the name is empty.
std::string stemName(const LoadedImage& loaded, const std::vector<int>& mute, const std::vector<int>& solo) {
    auto names = [&loaded](const std::vector<int>& slots) {
        std::string joined;
        for (int slot : slots) joined += (joined.empty() ? "" : "+") + loaded.machineNames[slot];
        return joined;
    };
    std::string name = names(solo);
    if (!mute.empty()) name += (name.empty() ? "no-" : "-no-") + names(mute);
    return name;
}

std::optional<std::vector<int>> stemMutes(const LoadedImage& loaded, const StemOptions& stems, std::string* stemLabel) {
    std::string error;
    const auto mute = resolveMachines(stems.mute, loaded, error);
    if (!mute) {
        printError("--mute: " + error);
        return std::nullopt;
    }
    const auto solo = resolveMachines(stems.solo, loaded, error);
    if (!solo) {
        printError("--solo: " + error);
        return std::nullopt;
    }
    // The check runs after resolution, so both "0" and the Master's name are caught.
    if (std::count(mute->begin(), mute->end(), 0) > 0) {
        printError("--mute: the Master (slot 0) has no sends to mute; mute the machines that feed it");
        return std::nullopt;
    }
    if (std::count(solo->begin(), solo->end(), 0) > 0) {
        printError("--solo: the Master (slot 0) is always heard; solo the machines you want to hear");
        return std::nullopt;
    }
    if (stemLabel != nullptr) *stemLabel = stemName(loaded, *mute, *solo);
    return stemMutedSlots(loaded.song, *mute, *solo);
}
