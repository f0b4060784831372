// Column names from the parameter tables: globals by their own names, per-track bytes by their
// names with a track number from the second track on, unnamed bytes as byteN.
#include "tools/songtool/language/parameter_names.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

// The number of tracks whose bytes the row holds.
int rowTracks(const MachineLayout& layout, int tracks) {
    // A kind without per-track bytes has no tracks in its row. Without tracksMultiply, one track's
    // bytes stand whatever the track count.
    if (layout.perTrack == 0) return 0;
    return layout.tracksMultiply ? tracks : 1;
}

// The whole text must be consumed: "12x" and the empty string fail. from_chars accepts a leading
// minus, so callers range-check the value.
bool parseNumber(std::string_view text, int& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::string byteName(int byte) { return "byte" + std::to_string(byte); }

}  // namespace

// A byte with no table entry keeps the defaults: Parameter, with kNoValue as its empty byte.
ColumnInfo columnInfo(MachineType type, int byte) {
    ColumnInfo info;
    info.byte = byte;
    if (const ParameterInfo* parameter = rowParameter(type, byte)) {
        info.role = parameter->role;
        info.emptyByte = parameter->neutral;
    }
    return info;
}

bool isPitchColumn(MachineType type, int byte) {
    const ColumnRole role = columnInfo(type, byte).role;
    return role == ColumnRole::Note || role == ColumnRole::SamplerNote;
}

// Tries three passes in order: global names exactly, then per-track names with an optional track
// number, then byteN. For a per-track parameter at byte 4 with perTrack 3 and four tracks, "note3"
// resolves to 4 + 2 * 3 = 10.
std::optional<int> resolveColumn(MachineType type, int tracks, std::string_view name) {
    const MachineLayout& layout = *machineLayout(type);
    const int bytes = rowBytes(type, tracks);
    const std::span<const ParameterInfo> table = parameterTable(type);
    for (const ParameterInfo& parameter : table) {
        // Unnamed entries never match, even an empty name.
        if (parameter.byte < layout.globals && !parameter.name.empty() && parameter.name == name) return parameter.byte;
    }
    const int trackCount = rowTracks(layout, tracks);
    for (const ParameterInfo& parameter : table) {
        if (parameter.byte < layout.globals) continue;
        const std::string_view base = parameter.name;
        // A prefix match alone is not enough: "volume" against base "vol" leaves "ume", which
        // fails parsing and moves on to the next parameter.
        if (name.substr(0, base.size()) != base) continue;
        int track = 1;
        const std::string_view suffix = name.substr(base.size());
        // A leading zero is refused, so "note0" and "note01" never resolve. A bare base means
        // track 1, as "note1" does.
        if (!suffix.empty() && (!parseNumber(suffix, track) || suffix[0] == '0')) continue;
        // With a track count of 0, no per-track name resolves.
        if (track < 1 || track > trackCount) continue;
        return parameter.byte + (track - 1) * layout.perTrack;
    }
    int byte = 0;
    // The number must lie inside the row. A leading zero is allowed only in "byte0", the one
    // five-character form that starts with '0'.
    if (name.substr(0, 4) == "byte" && name.size() > 4 && parseNumber(name.substr(4), byte) && byte >= 0 &&
        byte < bytes && (name.size() == 5 || name[4] != '0')) {
        return byte;
    }
    return std::nullopt;
}

std::string columnName(MachineType type, int tracks, int byte) {
    (void)tracks;
    const MachineLayout& layout = *machineLayout(type);
    const ParameterInfo* parameter = rowParameter(type, byte);
    if (parameter == nullptr || parameter->name.empty()) return byteName(byte);
    std::string name(parameter->name);
    if (byte < layout.globals) return name;
    // The track comes from the byte's offset: with globals 2 and perTrack 3, byte 8 is (8 − 2) / 3
    // = 2, named with suffix 3. The first track gets no number, matching resolveColumn's default
    // of track 1.
    const int track = (byte - layout.globals) / layout.perTrack;
    if (track > 0) name += std::to_string(track + 1);
    return name;
}

std::vector<std::string> columnNames(MachineType type, int tracks) {
    std::vector<std::string> result;
    const int bytes = rowBytes(type, tracks);
    for (int j = 0; j < bytes; ++j) {
        std::string name = columnName(type, tracks, j);
        // Anything starting with "byte" is dropped, so the list holds only table names.
        if (name.substr(0, 4) != "byte") result.push_back(std::move(name));
    }
    return result;
}

std::string kindShortName(MachineType type) {
    const MachineLayout* layout = machineLayout(type);
    // An unknown kind becomes "type" plus its number plus "_".
    if (layout == nullptr) return "type" + std::to_string(static_cast<int>(type)) + "_";
    std::string name(layout->name);
    if (name.substr(0, 4) == "qrb_") name = name.substr(4);
    if (name == "Master") return "master";
    return name;
}

// Distance ignores letter case. Each table cell takes the cheapest of a deletion, an insertion, a
// substitution or an adjacent swap.
std::string suggestName(std::string_view word, const std::vector<std::string>& candidates) {
    // Edits, counting a swap of two neighbouring letters as one ("bmp" is one from "bpm").
    auto distance = [](std::string_view a, std::string_view b) {
        auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
        const size_t width = b.size() + 1;
        std::vector<size_t> d((a.size() + 1) * width);
        for (size_t i = 0; i <= a.size(); ++i) d[i * width] = i;
        for (size_t j = 0; j <= b.size(); ++j) d[j] = j;
        for (size_t i = 1; i <= a.size(); ++i) {
            for (size_t j = 1; j <= b.size(); ++j) {
                const size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
                size_t best = std::min({d[(i - 1) * width + j] + 1, d[i * width + j - 1] + 1, d[(i - 1) * width + j - 1] + cost});
                if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
                    best = std::min(best, d[(i - 2) * width + j - 2] + 1);
                }
                d[i * width + j] = best;
            }
        }
        return d[a.size() * width + b.size()];
    };
    // Long words are skipped, which bounds the size of the distance table.
    if (word.size() > 64) return {};
    std::string best;
    size_t bestDistance = 0;
    for (const std::string& candidate : candidates) {
        const size_t d = distance(word, candidate);
        // Strict less-than keeps the earliest candidate among ties.
        if (best.empty() || d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    // A suggestion is only useful when most of the word survives.
    if (best.empty() || bestDistance > std::max<size_t>(1, word.size() / 3)) return {};
    return best;
}
