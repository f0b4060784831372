// Rows are cut into bar-long patterns; equal bars share one pattern and runs of it are placed
// with a count. The first row's global parameters become the machine's params.
#include "tools/songtool/language/decompile.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "song/instrument_parameters.h"
#include "song/machine_kinds.h"
#include "tools/songtool/language/cells.h"
#include "tools/songtool/language/parameter_names.h"
#include "tools/songtool/language/windows.h"
#include "tools/songtool/language/work_order.h"

namespace {

constexpr int kBeatsPerBar = 4;
// The byte size of one sampler track, used as the step when scanning the rows for feed cells.
constexpr size_t kSamplerTrackBytes = sampler_row::kParameters.size();

// Pads to `width` but never shortens a longer text.
std::string pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// One bar's pattern as text: `length` is the bar's row count, and `lineCount` counts the lines
// written up to the last one with content.
struct PatternText {
    std::string name;
    std::string columns;
    std::string lines;
    int length = 0;
    int lineCount = 0;
};

}  // namespace

// Slot 0 is named "Master" only when it holds a Master. Every other slot gets its kind's short
// name and a count that starts at 1 for each kind, in slot order: the second machine of a kind
// gets 2.
std::vector<std::string> defaultMachineNames(const SongDescription& song) {
    std::vector<std::string> names;
    std::map<std::string, int> counts;
    for (int slot = 0; slot < song.machineCount(); ++slot) {
        const auto type = static_cast<MachineType>(song.machineTypes[slot]);
        if (slot == 0 && type == MachineType::Master) {
            names.push_back("Master");
            continue;
        }
        const std::string kind = kindShortName(type);
        names.push_back(kind + std::to_string(++counts[kind]));
    }
    return names;
}

DecompiledSource decompileSong(const SongDescription& song, const std::string& sideFilePrefix) {
    DecompiledSource result;
    const std::vector<std::string> names = defaultMachineNames(song);
    // With tpb 4 a bar is 16 ticks.
    const int ticksPerBar = kBeatsPerBar * song.tpb;
    std::ostringstream out;
    out << "# Decompiled from a song image by songtool.\n";
    out << "bpm = " << song.bpm << "\n";
    out << "tpb = " << song.tpb << "\n\n";

    out << "[master]\n";
    const ColumnInfo byteColumn;
    // A Master of one row is written as keys; longer Masters get one line per row holding volume,
    // tpb and bpm, the first two padded to four characters.
    if (song.masterVolume.size() == 1) {
        out << "volume = " << int(song.masterVolume[0]) << "\n";
        out << "tpb = " << int(song.masterTpb[0]) << "\n";
        out << "bpm = " << int(song.masterBpm[0]) << "\n\n";
    } else {
        out << "lines = '''\n";
        for (size_t k = 0; k < song.masterVolume.size(); ++k) {
            out << pad(formatCell(song.masterVolume[k], byteColumn), 4) << pad(formatCell(song.masterTpb[k], byteColumn), 4)
                << formatCell(song.masterBpm[k], byteColumn) << "\n";
        }
        out << "'''\n\n";
    }

    std::ostringstream patternsOut;
    std::ostringstream arrangementOut;
    // Slot 0 is skipped here because the [master] table above already covers it.
    for (int slot = 1; slot < song.machineCount(); ++slot) {
        const auto type = static_cast<MachineType>(song.machineTypes[slot]);
        const std::string& name = names[slot];
        out << "[[machine]]\n";
        out << "name = \"" << name << "\"\n";
        const MachineLayout* layout = machineLayout(type);
        if (layout != nullptr) {
            out << "kind = \"" << layout->name << "\"\n";
        } else {
            out << "kind = " << int(song.machineTypes[slot]) << "\n";
        }
        // A slot without a block is written with only its name and kind.
        if (!song.blocks[slot]) {
            out << "\n";
            continue;
        }
        const MachineBlock& block = *song.blocks[slot];
        if (block.tracks != 1) out << "tracks = " << block.tracks << "\n";
        const bool perTick = hasRowPerTick(type);
        // `rows` is written only when it differs from the default that the compiler would assume:
        // the song's tick count for machines with a row per tick, and 1 for the others.
        if (block.rowCount != (perTick ? song.tickCount : 1)) out << "rows = " << block.rowCount << "\n";
        const auto window = autoWindow(song, slot);
        // A window is written only when it differs from the one autoWindow derives; the full range
        // 0..kMaxRow is written as "all".
        if (window != std::pair(block.firstRow, block.lastRow)) {
            if (block.firstRow == 0 && block.lastRow == kMaxRow) {
                out << "window = \"all\"\n";
            } else {
                out << "window = [" << block.firstRow << ", " << block.lastRow << "]\n";
            }
        }
        if (!block.samples.empty()) {
            out << "samples = [\n";
            for (const SampleRecord& record : block.samples) {
                // Prefix "full_", machine "sampler1" and slot 0 give "full_sampler1_slot0.gsm";
                // each record's data becomes one side file, in record order.
                const std::string file = sideFilePrefix + name + "_slot" + std::to_string(record.slot) + ".gsm";
                result.sideFiles.emplace_back(file, record.data);
                const CodecFormat& f = record.codecFormat;
                out << "  { slot = " << int(record.slot) << ", gsm = \"" << file << "\", decodedSize = " << record.decodedSize
                    << ", format = [" << f.formatTag << ", " << f.channels << ", " << f.samplesPerSecond << ", "
                    << f.averageBytesPerSecond << ", " << f.blockAlign << ", " << f.bitsPerSample << ", " << f.extraSize
                    << ", " << f.samplesPerBlock << "] },\n";
            }
            out << "]\n";
        }

        const int bytes = rowBytes(type, block.tracks);
        std::vector<uint8_t> rows = block.rows;
        const int globals = layout->globals;
        // The first row's set global bytes become [machine.params] and are cleared to kNoValue in
        // this copy, so the patterns don't repeat them. Samplers keep theirs in the rows.
        if (block.rowCount > 0 && type != MachineType::Sampler) {
            bool any = false;
            for (int j = 0; j < globals; ++j) {
                if (rows[j] == kNoValue) continue;
                if (!any) out << "[machine.params]\n";
                any = true;
                out << columnName(type, block.tracks, j) << " = " << int(rows[j]) << "\n";
                rows[j] = kNoValue;
            }
        }
        out << "\n";

        // A sampler's feeds are written as feed, with their slot cell left empty.
        std::vector<bool> feedAt(rows.size(), false);
        if (type == MachineType::Sampler) {
            for (size_t at = 0; at + kSamplerTrackBytes <= rows.size(); at += kSamplerTrackBytes) {
                // Each track of each row is checked for feed's note and slot pair. feedAt marks
                // the note byte so that it prints as feed, and the slot byte is set to 0 so that
                // it does not print as slot 255.
                if (!isFeed(rows[at + sampler_row::Note], rows[at + sampler_row::Slot])) continue;
                feedAt[at + sampler_row::Note] = true;
                rows[at + sampler_row::Slot] = 0;
            }
        }

        // Bars of rows to patterns.
        std::vector<ColumnInfo> info;
        for (int j = 0; j < bytes; ++j) info.push_back(columnInfo(type, j));
        std::map<std::string, std::string> patternByContent;
        std::vector<std::pair<int, std::string>> placements;   // bar index, pattern
        int patternCount = 0;
        // Rows are cut into bars of ticksPerBar, and the last bar may be shorter: 40 rows at 16
        // rows per bar give bars of 16, 16 and 8 rows.
        for (int start = 0; bytes > 0 && start < block.rowCount; start += ticksPerBar) {
            const int length = std::min(ticksPerBar, block.rowCount - start);
            std::vector<int> used;
            int lastLine = -1;
            // Only columns with some non-empty byte in the bar are written. lastLine keeps the
            // last row with content, so trailing empty rows are dropped.
            for (int j = 0; j < bytes; ++j) {
                bool any = false;
                for (int i = 0; i < length; ++i) {
                    if (rows[static_cast<size_t>(start + i) * bytes + j] != info[j].emptyByte) {
                        any = true;
                        lastLine = std::max(lastLine, i);
                    }
                }
                if (any) used.push_back(j);
            }
            // An empty bar gets no pattern and no placement, which also breaks a run below.
            if (used.empty()) continue;
            std::vector<size_t> widths;
            // Each column starts as wide as its header and grows to its widest cell.
            for (int j : used) widths.push_back(columnName(type, block.tracks, j).size());
            std::vector<std::vector<std::string>> cells(static_cast<size_t>(lastLine + 1));
            for (int i = 0; i <= lastLine; ++i) {
                for (size_t c = 0; c < used.size(); ++c) {
                    const size_t at = static_cast<size_t>(start + i) * bytes + used[c];
                    cells[i].push_back(feedAt[at] ? std::string(kFeedCell) : formatCell(rows[at], info[used[c]]));
                    widths[c] = std::max(widths[c], cells[i].back().size());
                }
            }
            PatternText pattern;
            pattern.length = length;
            pattern.lineCount = lastLine + 1;
            for (size_t c = 0; c < used.size(); ++c) {
                const std::string column = columnName(type, block.tracks, used[c]);
                // The last column is not padded, so no header or line ends in spaces.
                pattern.columns += c + 1 < used.size() ? pad(column, widths[c] + 1) : column;
            }
            for (const auto& line : cells) {
                for (size_t c = 0; c < line.size(); ++c) pattern.lines += c + 1 < line.size() ? pad(line[c], widths[c] + 1) : line[c];
                pattern.lines += "\n";
            }
            // The key includes the length, so a short final bar with the same lines as a full bar
            // still gets its own pattern; equal keys share one name.
            const std::string key = std::to_string(length) + "|" + pattern.columns + "|" + pattern.lines;
            auto [it, added] = patternByContent.emplace(key, "");
            if (added) {
                // Patterns are named after the machine and numbered in order of first use:
                // sampler1_1, sampler1_2.
                it->second = name + "_" + std::to_string(++patternCount);
                patternsOut << "[patterns." << it->second << "]\n";
                patternsOut << "columns = \"" << pattern.columns << "\"\n";
                patternsOut << "lines = '''\n" << pattern.lines << "'''\n";
                // `length` is written only when trailing empty lines were dropped.
                if (pattern.lineCount != pattern.length) patternsOut << "length = " << pattern.length << "\n";
                patternsOut << "\n";
            }
            // Bar indexes start at 0 here and are written counting from 1.
            placements.emplace_back(start / ticksPerBar, it->second);
        }
        if (!placements.empty()) {
            std::string list;
            for (size_t k = 0; k < placements.size();) {
                size_t run = 1;
                // A run grows while the same pattern sits in the following bar. Placements (0, a),
                // (1, a), (2, b) give "1 a x2" and "3 b".
                while (k + run < placements.size() && placements[k + run].second == placements[k].second &&
                       placements[k + run].first == placements[k].first + static_cast<int>(run)) {
                    ++run;
                }
                list += (list.empty() ? "\"" : ", \"") + std::to_string(placements[k].first + 1) + " " + placements[k].second;
                if (run > 1) list += " x" + std::to_string(run);
                list += "\"";
                k += run;
            }
            arrangementOut << name << " = [" << list << "]\n";
        }
    }

    out << "[graph]\n";
    out << "connections = [\n";
    for (const Connection& c : song.connections) {
        // Each connection is written as "source -> target amount", using the default names.
        out << "  \"" << names[c.source] << " -> " << names[c.target] << " " << int(c.amount) << "\",\n";
    }
    out << "]\n";
    const auto derived = stableWorkOrder(song.machineCount(), song.connections);
    // The work order is written only when one cannot be derived from the connections or the
    // derived one differs, so compiling the source again gives the same order.
    if (!derived || *derived != song.workOrder) {
        out << "work_order = [";
        for (size_t k = 0; k < song.workOrder.size(); ++k) out << (k ? ", " : "") << "\"" << names[song.workOrder[k]] << "\"";
        out << "]\n";
    }
    out << "\n" << patternsOut.str();
    out << "[arrangement.main]\n";
    // A tick count that fills whole bars is written in bars: 64 ticks at 16 per bar give bars = 4;
    // any other count is written as ticks.
    if (song.tickCount % ticksPerBar == 0) {
        out << "bars = " << song.tickCount / ticksPerBar << "\n";
    } else {
        out << "ticks = " << song.tickCount << "\n";
    }
    out << arrangementOut.str();
    result.text = out.str();
    return result;
}
