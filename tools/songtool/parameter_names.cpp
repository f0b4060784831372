// Parameter names per machine kind, byte by byte, in row order.
#include "tools/songtool/parameter_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "engine/machine_kinds.h"

namespace {

struct KindNames {
    std::vector<std::string_view> globals;   // "" for a byte without a name
    std::vector<std::string_view> perTrack;
};

// The table is built once, on the first call; kinds it does not list keep empty lists, so all
// their bytes are named byteN.
const KindNames& kindNames(int type) {
    static const std::array<KindNames, kMachineTypeCount> table = [] {
        std::array<KindNames, kMachineTypeCount> t;
        t[static_cast<int>(MachineType::Drum)] = {
            {"toneSweepFreq", "toneEndFreq", "tonePitchTime", "tonePitchShape", "toneDecayTime", "toneDecayShape",
             "mixedFreq", "mixedToneShare", "mixedPitchTime", "mixedPitchShape", "mixedDecayTime", "mixedDecayShape",
             "noiseDecayTime", "noiseDecayShape"},
            {"toneTrigger", "mixedTrigger", "noiseTrigger"}};
        t[static_cast<int>(MachineType::Disto)] = {{"distoDrive", "distoClip"}, {}};
        t[static_cast<int>(MachineType::Sweep)] = {
            {"waveform1", "waveform2", "level1", "level2", "detune", "filterOutput", "cutoff", "resonance",
             "filterEnvTime", "filterEnvAmount"},
            {"note"}};
        t[static_cast<int>(MachineType::Filter)] = {{"filterOutput", "filterCutoff", "filterResonance"}, {}};
        // The two empty names leave those delay bytes named byteN.
        t[static_cast<int>(MachineType::Delay)] = {
            {"dryLeft", "dryRight", "echoLeft", "echoRight", "delayLeft", "delayRight", "", "", "feedbackLeft",
             "feedbackRight"},
            {}};
        t[static_cast<int>(MachineType::Comp)] = {{"compThreshold", "compRatio", "compMakeup"}, {}};
        t[static_cast<int>(MachineType::SweepB)] = {
            {"tune", "waveform1", "waveform2", "level1", "level2", "detune", "attackTime", "decayTime", "sustainLevel",
             "holdTime", "releaseTime", "filterOutput", "cutoff", "resonance", "filterEnvTime", "filterEnvShape",
             "filterEnvAmount"},
            {"note"}};
        t[static_cast<int>(MachineType::Flange)] = {{"flangeRate", "flangeDepth", "flangeMode"}, {}};
        t[static_cast<int>(MachineType::Eq)] = {
            {"eqLowGain", "eqMidGain", "eqHighGain", "eqLowFreq", "eqLowResonance", "eqMidFreq", "eqMidResonance",
             "eqHighFreq", "eqHighResonance"},
            {}};
        t[static_cast<int>(MachineType::Shaper)] = {{"shaperDrive", "shaperThreshold", "shaperFold"}, {}};
        t[static_cast<int>(MachineType::Reverb)] = {{"dryLevel", "wetLevel", "decay", "combMix", ""}, {}};
        t[static_cast<int>(MachineType::Bandsaw)] = {
            {"tune", "detune", "attackTime", "decayTime", "sustainLevel", "holdTime", "releaseTime", "filterOutput",
             "cutoff", "resonance", "filterEnvTime", "filterEnvShape", "filterEnvAmount"},
            {"note"}};
        t[static_cast<int>(MachineType::Sampler)] = {{}, {"note", "slot", "volume", "effect", "effectValue"}};
        t[static_cast<int>(MachineType::Glitch)] = {
            {"glitchTrigger", "gateLength", "loopLength", "loopDirection", "holdBits", "holdPeriod", "stretchSpeed",
             "stretchGrain"},
            {}};
        t[static_cast<int>(MachineType::Monsta)] = {
            {"unisonVoices", "osc1Waveform", "osc1Level", "osc1Transpose", "osc2Waveform", "osc2Level",
             "osc2Transpose", "osc3Waveform", "osc3Level", "osc3Transpose", "unisonDetune", "filterType", "cutoff",
             "resonance", "ampAttack", "ampDecay", "ampSustain", "ampHold", "ampRelease", "filterEnvAttack",
             "filterEnvDecay", "filterEnvSustain", "filterEnvHold", "filterEnvRelease", "filterEnvAmount", "lfoRate",
             "lfoAmount", "glide", "panCentre"},
            {"note"}};
        return t;
    }();
    return table[static_cast<size_t>(type)];
}

// The number of tracks whose bytes the row holds.
int rowTracks(int type, int tracks) {
    // Gives 0 when the kind has no per-track bytes, one track when its layout does not multiply by
    // tracks, and otherwise the given track count.
    const MachineLayout& layout = kMachineLayouts[type];
    if (layout.perTrack == 0) return 0;
    return layout.tracksMultiply ? tracks : 1;
}

// The whole text must parse as an int; a leading '-' is accepted, and callers check the range.
bool parseNumber(std::string_view text, int& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Global bytes keep the default role. In each sampler track the first byte is SamplerNote and the
// rest are SamplerByte; a kind whose only per-track name is "note" gets Note. Both set emptyByte
// to 0.
ColumnInfo columnInfo(int type, int byte) {
    const MachineLayout& layout = kMachineLayouts[type];
    ColumnInfo info;
    info.byte = byte;
    if (byte < layout.globals) return info;
    // Example: with 14 globals and 3 bytes per track, byte 20 gives (20-14)%3 = 0, the first byte
    // of its track.
    const int inTrack = layout.perTrack > 0 ? (byte - layout.globals) % layout.perTrack : 0;
    if (type == static_cast<int>(MachineType::Sampler)) {
        info.role = inTrack == 0 ? ColumnRole::SamplerNote : ColumnRole::SamplerByte;
        info.emptyByte = 0;
    } else if (kindNames(type).perTrack.size() == 1 && kindNames(type).perTrack[0] == "note") {
        info.role = ColumnRole::Note;
        info.emptyByte = 0;
    }
    return info;
}

bool isPitchColumn(int type, int byte) {
    const ColumnRole role = columnInfo(type, byte).role;
    return role == ColumnRole::Note || role == ColumnRole::SamplerNote;
}

// Tries global names first, then per-track names with an optional track number, then "byteN".
std::optional<int> resolveColumn(int type, int tracks, std::string_view name) {
    const MachineLayout& layout = kMachineLayouts[type];
    const int bytes = rowBytes(type, tracks);
    const KindNames& names = kindNames(type);
    for (size_t j = 0; j < names.globals.size(); ++j) {
        if (!names.globals[j].empty() && names.globals[j] == name) return static_cast<int>(j);
    }
    const int trackCount = rowTracks(type, tracks);
    for (size_t k = 0; k < names.perTrack.size(); ++k) {
        const std::string_view base = names.perTrack[k];
        // Matches by prefix: "note3" has base "note" and suffix "3", and no suffix means track 1.
        // Example: 10 globals, 1 byte per track, "note3" with at least 3 tracks gives 10+2*1+0 =
        // 12.
        if (name.substr(0, base.size()) != base) continue;
        int track = 1;
        const std::string_view suffix = name.substr(base.size());
        // A suffix with a leading zero, such as "note01" or "note0", is rejected, and the search
        // moves on to the next name.
        if (!suffix.empty() && (!parseNumber(suffix, track) || suffix[0] == '0')) continue;
        if (track < 1 || track > trackCount) continue;
        return layout.globals + (track - 1) * layout.perTrack + static_cast<int>(k);
    }
    int byte = 0;
    // "byteN" reaches any byte below the row size, named or not; a leading zero is allowed only in
    // "byte0".
    if (name.substr(0, 4) == "byte" && name.size() > 4 && parseNumber(name.substr(4), byte) && byte >= 0 &&
        byte < bytes && (name.size() == 5 || name[4] != '0')) {
        return byte;
    }
    return std::nullopt;
}

// Reverses resolveColumn: global bytes without a name become byteN, and a per-track name gets its
// track number from the second track on, so track 1 is "note" and track 2 "note2".
std::string columnName(int type, int tracks, int byte) {
    (void)tracks;
    const MachineLayout& layout = kMachineLayouts[type];
    const KindNames& names = kindNames(type);
    if (byte < layout.globals) {
        if (static_cast<size_t>(byte) < names.globals.size() && !names.globals[byte].empty()) {
            return std::string(names.globals[byte]);
        }
        return "byte" + std::to_string(byte);
    }
    const int track = (byte - layout.globals) / layout.perTrack;
    const int inTrack = (byte - layout.globals) % layout.perTrack;
    std::string name(names.perTrack[inTrack]);
    if (track > 0) name += std::to_string(track + 1);
    return name;
}

// Lists only named columns; bytes that fall back to byteN are left out.
std::vector<std::string> columnNames(int type, int tracks) {
    std::vector<std::string> result;
    const int bytes = rowBytes(type, tracks);
    for (int j = 0; j < bytes; ++j) {
        std::string name = columnName(type, tracks, j);
        if (name.substr(0, 4) != "byte") result.push_back(std::move(name));
    }
    return result;
}

// An unknown type gives "typeN_"; known names lose a "qrb_" prefix, and "Master" becomes "master".
std::string kindShortName(int type) {
    const MachineLayout* layout = machineLayout(type);
    if (layout == nullptr) return "type" + std::to_string(type) + "_";
    std::string name(layout->name);
    if (name.substr(0, 4) == "qrb_") name = name.substr(4);
    if (name == "Master") return "master";
    return name;
}

// Case-insensitive optimal string alignment distance: insertions, deletions and substitutions cost
// 1, as does swapping two adjacent letters.
std::string suggestName(std::string_view word, const std::vector<std::string>& candidates) {
    // Edits, counting a swap of two neighbouring letters as one ("bmp" is one from "bpm").
    auto distance = [](std::string_view a, std::string_view b) {
        auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
        const size_t width = b.size() + 1;
        std::vector<size_t> d((a.size() + 1) * width);
        // The first column and first row hold the distance from an empty prefix, which is the
        // prefix length.
        for (size_t i = 0; i <= a.size(); ++i) d[i * width] = i;
        for (size_t j = 0; j <= b.size(); ++j) d[j] = j;
        for (size_t i = 1; i <= a.size(); ++i) {
            for (size_t j = 1; j <= b.size(); ++j) {
                const size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
                size_t best = std::min({d[(i - 1) * width + j] + 1, d[i * width + j - 1] + 1, d[(i - 1) * width + j - 1] + cost});
                // The swap case reaches back two cells, so "bmp" against "bpm" costs 1 instead of
                // 2.
                if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
                    best = std::min(best, d[(i - 2) * width + j - 2] + 1);
                }
                d[i * width + j] = best;
            }
        }
        return d[a.size() * width + b.size()];
    };
    // A word over 64 characters gets no suggestion, which keeps the table small.
    if (word.size() > 64) return {};
    std::string best;
    size_t bestDistance = 0;
    // Only a strictly smaller distance replaces the best, so on a tie the earlier candidate wins.
    // The limit allows max(1, length/3) edits: 1 for "bmp", 3 for a 9-letter word.
    for (const std::string& candidate : candidates) {
        const size_t d = distance(word, candidate);
        if (best.empty() || d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    // A suggestion is only useful when most of the word survives.
    if (best.empty() || bestDistance > std::max<size_t>(1, word.size() / 3)) return {};
    return best;
}
