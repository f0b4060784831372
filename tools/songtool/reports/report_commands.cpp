// songtool check, info and graph: what a song image holds, and what in it is likely a mistake.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <set>
#include <sstream>

#include "engine/engine.h"
#include "song/instrument_parameters.h"
#include "song/machine_kinds.h"
#include "tools/songtool/commands.h"
#include "tools/songtool/console.h"
#include "tools/songtool/language/cells.h"
#include "tools/songtool/language/parameter_names.h"
#include "tools/songtool/language/windows.h"
#include "tools/songtool/output.h"
#include "tools/songtool/outputs/loudness.h"

namespace {

// Upper bound on timeline columns: longer songs put several bars in each column.
constexpr int kTimelineColumns = 96;
// Byte width of one sampler track, used to find a track's sample slot byte within a row.
constexpr int kSamplerTrackBytes = machineLayout(MachineType::Sampler)->perTrack;

// Gives, for example, "bass" (slot 2, kind), the form every warning starts with.
std::string label(const LoadedImage& loaded, int slot) {
    return "\"" + loaded.machineNames[slot] + "\" (slot " + std::to_string(slot) + ", " +
           kindName(loaded.song.machineTypes[slot]) + ")";
}

bool isEffect(MachineType type) { return hasMachineBlock(type) && !playsNotes(type); }

// Slots from which an audible path (all amounts above 0) leads to the Master.
std::vector<bool> reachesMaster(const SongDescription& song) {
    // Slot 0, the Master, seeds the set. A slot is marked when any connection with amount above 0
    // leads to an already marked target: with A to B to Master and work order A, B, Master, the
    // reversed walk marks B through the Master, then A through B. Slots absent from the work order
    // stay unmarked.
    std::vector<bool> reaches(static_cast<size_t>(song.machineCount()), false);
    reaches[0] = true;
    // The work order is topological: walking it backwards settles each slot after its targets.
    for (auto it = song.workOrder.rbegin(); it != song.workOrder.rend(); ++it) {
        for (const Connection& c : song.connections) {
            if (c.source == *it && c.amount > 0 && reaches[c.target]) reaches[*it] = true;
        }
    }
    return reaches;
}

// Parameters whose neutral value is 128 but whose start value is 0, never set in any row while
// the part of the machine that reads them is in use: almost always an oversight.
std::vector<std::string> unsetNeutralParameters(MachineType type, const MachineBlock& block) {
    // Rows are stored flat, row by row, so byte b of row t sits at t * bytes + b; kNoValue marks a
    // byte not set in that row.
    const int bytes = rowBytes(type, block.tracks);
    auto everSet = [&](int byte) {
        for (int t = 0; t < block.rowCount; ++t) {
            if (block.rows[static_cast<size_t>(t) * bytes + byte] != kNoValue) return true;
        }
        return false;
    };
    auto everNonzero = [&](int byte) {
        for (int t = 0; t < block.rowCount; ++t) {
            const uint8_t value = block.rows[static_cast<size_t>(t) * bytes + byte];
            if (value != kNoValue && value != 0) return true;
        }
        return false;
    };
    struct Rule {
        MachineType type;
        int byte;
        int inUseWhenNonzero;   // -1: always in use
    };
    // Each rule names a byte to check for one machine type, and optionally the byte whose nonzero
    // value puts it in use.
    static constexpr Rule kRules[] = {
        {MachineType::Monsta, monsta_row::Osc1Transpose, monsta_row::Osc1Waveform},
        {MachineType::Monsta, monsta_row::Osc2Transpose, monsta_row::Osc2Waveform},
        {MachineType::Monsta, monsta_row::Osc3Transpose, monsta_row::Osc3Waveform},
        {MachineType::Monsta, monsta_row::FilterEnvAmount, monsta_row::FilterType},
        {MachineType::Monsta, monsta_row::LfoAmount, monsta_row::FilterType},
        {MachineType::Bandsaw, bandsaw_row::Tune, -1},
        {MachineType::SweepB, sweep_b_row::Tune, -1},
    };
    std::vector<std::string> names;
    for (const Rule& rule : kRules) {
        // Rules for other types, bytes past the row width and empty blocks are skipped.
        if (rule.type != type || rule.byte >= bytes || block.rowCount == 0) continue;
        // A gated rule applies only if its gating byte is nonzero in some row: Osc2Transpose is
        // reported only when Osc2Waveform is nonzero somewhere.
        if (rule.inUseWhenNonzero >= 0 && !everNonzero(rule.inUseWhenNonzero)) continue;
        if (!everSet(rule.byte)) names.push_back(columnName(type, block.tracks, rule.byte));
    }
    // Separate from the rules: a Monsta whose unison voice count is never nonzero, including never
    // set or an empty block, is reported.
    if (type == MachineType::Monsta && !everNonzero(monsta_row::UnisonVoices)) names.push_back("unisonVoices (0 voices)");
    return names;
}

}  // namespace

// Slot 0 is not checked. A slot with no machine block gets one warning and nothing more; the rest
// gain routing checks, then unset-parameter checks, and for note-playing machines the note window
// and sampler checks.
std::vector<std::string> staticWarnings(const LoadedImage& loaded) {
    const SongDescription& song = loaded.song;
    std::vector<std::string> warnings;
    const std::vector<bool> reaches = reachesMaster(song);
    for (int slot = 1; slot < song.machineCount(); ++slot) {
        const MachineType type = song.machineTypes[slot];
        if (!hasMachineBlock(type)) {
            warnings.push_back(label(loaded, slot) + " has no code: the slot makes no sound");
            continue;
        }
        if (!reaches[slot]) warnings.push_back(label(loaded, slot) + ": its output reaches nothing (no path to the Master)");
        bool fed = false;
        // Fed means some connection with amount above 0 ends at this slot.
        for (const Connection& c : song.connections) fed = fed || (c.target == slot && c.amount > 0);
        if (isEffect(type) && !fed) warnings.push_back(label(loaded, slot) + " is an effect that nothing feeds");

        const MachineBlock& block = *song.blocks[slot];
        // A single-row effect never changes its parameters, so each column unset in that row keeps
        // its start value for the whole song; columns whose names begin with "byte" are left out.
        if (isEffect(type) && block.rowCount == 1) {
            for (int j = 0; j < rowBytes(type, block.tracks); ++j) {
                const std::string name = columnName(type, block.tracks, j);
                if (block.rows[j] == kNoValue && name.rfind("byte", 0) != 0) {
                    warnings.push_back(label(loaded, slot) + ": " + name + " is never set (it keeps its start value)");
                }
            }
        }
        // Everything below concerns note events, so only note-playing machines go on.
        if (!playsNotes(type)) continue;
        for (const std::string& name : unsetNeutralParameters(type, block)) {
            warnings.push_back(label(loaded, slot) + ": " + name + " is never set; its start value 0 is far from neutral (128)");
        }
        int outside = 0, afterEnd = 0, first = -1;
        // Events at or past tickCount count as after the end; the others are compared with the
        // window in 1-based rows: with window [1, 64], ticks 0 to 63 are inside and tick 64 is
        // outside. first keeps the tick of the first outside event in event order.
        for (const NoteEvent& event : noteEvents(type, block)) {
            if (event.tick >= song.tickCount) {
                ++afterEnd;
            } else if (event.tick + 1 < block.firstRow || event.tick + 1 > block.lastRow) {
                if (outside++ == 0) first = event.tick;
            }
        }
        if (outside > 0) {
            warnings.push_back(label(loaded, slot) + ": " + std::to_string(outside) + " note event(s) outside its window [" +
                               std::to_string(block.firstRow) + ", " + std::to_string(block.lastRow) + "], the first at tick " +
                               std::to_string(first) + " (they are not heard)");
        }
        if (afterEnd > 0) {
            warnings.push_back(label(loaded, slot) + ": " + std::to_string(afterEnd) + " note event(s) after the end of the song");
        }
        // A source's compiler has warned about these already, at their place in the source.
        if (type == MachineType::Sampler && !loaded.fromSource) {
            // Each event's sample slot byte is read from its row at its track's offset; a note
            // counts as silent unless it is a note-off, its slot holds a loaded sample, or it is a
            // feed. The set keeps the silent slots sorted and unique for the message.
            std::set<int> silentSlots;
            int silentNotes = 0;
            for (const NoteEvent& event : noteEvents(type, block)) {
                const uint8_t sample = block.rows[static_cast<size_t>(event.tick) * rowBytes(type, block.tracks) +
                                                  event.track * kSamplerTrackBytes + sampler_row::Slot];
                const bool loadedSample = std::any_of(block.samples.begin(), block.samples.end(),
                                                      [sample](const SampleRecord& record) { return record.slot == sample; });
                // A feed plays nothing on purpose: it keeps the sampler's effects fed.
                if (event.noteOff || loadedSample || isFeed(event.note, sample)) continue;
                ++silentNotes;
                silentSlots.insert(sample);
            }
            if (silentNotes > 0) {
                std::string slots;
                for (int sample : silentSlots) slots += (slots.empty() ? "" : ", ") + std::to_string(sample);
                warnings.push_back(label(loaded, slot) + ": " + std::to_string(silentNotes) + " note(s) on sample slot(s) " + slots +
                                   ", which hold no sample: they play nothing");
            }
        }
    }
    return warnings;
}

// Warnings never change the exit status: only a failed load returns kExitFailure.
int runCheck(const CheckOptions& options) {
    auto loaded = loadSongInput(options.input.path, options.input.arrangement);
    if (!loaded) return kExitFailure;
    std::vector<std::string> warnings = staticWarnings(*loaded);
    if (options.render) {
        // Render as the player does: loudness, and samples at the 16-bit limits.
        const SongLoudness loudness = measureSong(*loaded);
        // The clip warning names one bar when the first and last clipping bar agree, otherwise the
        // range.
        if (loudness.samplesAtLimits > 0) {
            const int64_t first = loudness.firstLimitBar, last = loudness.lastLimitBar;
            warnings.push_back(std::to_string(loudness.samplesAtLimits) + " samples clip at the 16-bit limits, in " +
                               (first == last ? "bar " + std::to_string(first)
                                              : "bars " + std::to_string(first) + " to " + std::to_string(last)));
        }
        std::printf("peak %.2f dBFS\n", loudness.whole.samplePeak);
        std::fputs(formatLoudness(loudness.whole, loudness.parts).c_str(), stdout);
    }
    for (const std::string& warning : warnings) std::printf("warning: %s\n", warning.c_str());
    std::printf("%s: %s, %zu warning(s)\n", options.input.path.c_str(),
                loaded->fromSource ? "compiles to a valid song image" : "valid song image", warnings.size());
    return 0;
}

int runInfo(const InputOptions& options) {
    auto loaded = loadSongInput(options.path, options.arrangement);
    if (!loaded) return kExitFailure;
    const SongDescription& song = loaded->song;
    const TempoMap tempo = loaded->tempoMap();
    const int64_t ticksPerBar = tempo.ticksPerBar();
    const uint64_t frames = static_cast<uint64_t>(tempo.songFrames());
    if (!loaded->title.empty()) std::printf("title       %s\n", loaded->title.c_str());
    std::printf("tempo       %d bpm, %d ticks per beat, %d frames per tick\n", song.bpm, song.tpb,
                framesPerTickFor(song.bpm, song.tpb));
    std::printf("length      %d ticks, %.2f bars, %s (%" PRIu64 " frames)\n", song.tickCount,
                static_cast<double>(song.tickCount) / ticksPerBar, clockTime(static_cast<int64_t>(frames)).c_str(), frames);
    std::printf("master      %zu row(s)", song.masterVolume.size());
    // Master values are printed only when there is exactly one row; with more, only the count
    // appears.
    if (song.masterVolume.size() == 1) {
        std::printf(": volume %d, tpb %d, bpm %d", song.masterVolume[0], song.masterTpb[0], song.masterBpm[0]);
    }
    std::printf("\n\nslot  name            kind          tracks  rows    window\n");
    for (int slot = 0; slot < song.machineCount(); ++slot) {
        const MachineType type = song.machineTypes[slot];
        std::printf("%4d  %-15s %-13s", slot, loaded->machineNames[slot].c_str(), kindName(type).c_str());
        // Slots without a block print only slot, name and kind.
        if (song.blocks[slot]) {
            const MachineBlock& block = *song.blocks[slot];
            std::printf(" %6d  %-6d  %d..%d", block.tracks, block.rowCount, block.firstRow, block.lastRow);
        }
        std::printf("\n");
    }
    std::printf("\nconnections (%zu)\n", song.connections.size());
    for (const Connection& c : song.connections) {
        // The amount is out of 255: 128 prints as 50%.
        std::printf("  %-15s -> %-15s %3d (%.0f%%)\n", loaded->machineNames[c.source].c_str(),
                    loaded->machineNames[c.target].c_str(), c.amount, c.amount * 100.0 / 255);
    }
    std::printf("\nwork order  ");
    for (size_t k = 0; k < song.workOrder.size(); ++k) std::printf("%s%s", k ? " " : "", loaded->machineNames[song.workOrder[k]].c_str());
    std::printf("\n");
    bool anySamples = false;
    for (int slot = 0; slot < song.machineCount(); ++slot) {
        if (!song.blocks[slot]) continue;
        for (const SampleRecord& record : song.blocks[slot]->samples) {
            if (!anySamples) std::printf("\nsamples\n");
            anySamples = true;
            const CodecFormat& f = record.codecFormat;
            // Duration takes 2 bytes per sample whatever the channel count: 88200 decoded bytes at
            // 44100 Hz give 1.00 s; a zero rate prints 0 instead of dividing by zero.
            std::printf("  %-15s slot %d: %zu bytes compressed, %u decoded (%.2f s), tag %u, %u ch, %u Hz, block %u\n",
                        loaded->machineNames[slot].c_str(), record.slot, record.data.size(), record.decodedSize,
                        f.samplesPerSecond ? record.decodedSize / 2.0 / f.samplesPerSecond : 0.0, f.formatTag, f.channels,
                        f.samplesPerSecond, f.blockAlign);
        }
    }

    // Timeline: '#' a bar with note events, '-' a bar inside the window, '.' idle.
    const int bars = static_cast<int>(std::max<int64_t>(1, (song.tickCount + ticksPerBar - 1) / ticksPerBar));
    // bars is the song length in bars rounded up, at least 1; grouping keeps the line within
    // kTimelineColumns. Example: 200 bars gives 3 bars per column and 67 columns.
    const int barsPerColumn = (bars + kTimelineColumns - 1) / kTimelineColumns;
    const int columns = (bars + barsPerColumn - 1) / barsPerColumn;
    std::printf("\ntimeline    one column per %d bar(s); # notes, - inside the window, . idle\n", barsPerColumn);
    std::string ruler(static_cast<size_t>(columns), ' ');
    for (int c = 0; c < columns; ++c) {
        const int bar = c * barsPerColumn + 1;
        // A bar number is written every 8 columns, starting at the column's first bar and running
        // into the following columns, cut at the end: with 3 bars per column, columns 0, 8 and 16
        // show 1, 25 and 49.
        if ((bar - 1) % (8 * barsPerColumn) == 0) {
            const std::string number = std::to_string(bar);
            for (size_t k = 0; k < number.size() && c + k < ruler.size(); ++k) ruler[c + k] = number[k];
        }
    }
    std::printf("  %-15s %s\n", "bar", ruler.c_str());
    const int64_t ticksPerColumn = static_cast<int64_t>(barsPerColumn) * ticksPerBar;
    for (int slot = 1; slot < song.machineCount(); ++slot) {
        const MachineType type = song.machineTypes[slot];
        // Slot 0, slots without a block and machine types without one row per tick get no timeline
        // line.
        if (!song.blocks[slot] || !hasRowPerTick(type)) continue;
        const MachineBlock& block = *song.blocks[slot];
        std::string line(static_cast<size_t>(columns), '.');
        for (int c = 0; c < columns; ++c) {
            // Column c covers the 1-based rows from begin to end (with 64 ticks per column, column
            // 0 is rows 1 to 64); only note-playing machines show their window as '-'.
            const int64_t begin = c * ticksPerColumn + 1, end = (c + 1) * ticksPerColumn;
            if (begin <= block.lastRow && end >= block.firstRow && playsNotes(type)) line[c] = '-';
        }
        // A Glitch has no note events, so a set first byte in a row marks that row's column
        // instead; for both kinds, marks past the last column are dropped.
        if (type == MachineType::Glitch) {
            for (int t = 0; t < block.rowCount; ++t) {
                const uint8_t trigger = block.rows[static_cast<size_t>(t) * rowBytes(type, block.tracks)];
                if (trigger != kNoValue && t / ticksPerColumn < columns) line[t / ticksPerColumn] = '#';
            }
        } else {
            for (const NoteEvent& event : noteEvents(type, block)) {
                if (event.tick / ticksPerColumn < columns) line[event.tick / ticksPerColumn] = '#';
            }
        }
        std::printf("  %-15s %s\n", loaded->machineNames[slot].c_str(), line.c_str());
    }
    return 0;
}

// Nodes are named s and the slot number; colours separate the Master (grey), note players (light
// blue), other machines with a block (light yellow) and the rest (white). Connections with amount
// 0 are drawn dashed, matching their being ignored by reachesMaster; int() makes each field print
// as a number even when its type is character-sized.
std::string graphDot(const LoadedImage& loaded) {
    const SongDescription& song = loaded.song;
    std::ostringstream dot;
    dot << "digraph song {\n  rankdir=LR;\n  node [shape=box, style=\"rounded,filled\", fontname=\"Helvetica\"];\n"
        << "  edge [fontname=\"Helvetica\", fontsize=10];\n";
    for (int slot = 0; slot < song.machineCount(); ++slot) {
        const MachineType type = song.machineTypes[slot];
        const char* colour = slot == 0 ? "gray80" : playsNotes(type) ? "lightblue" : hasMachineBlock(type) ? "lightyellow" : "white";
        dot << "  s" << slot << " [label=\"" << loaded.machineNames[slot];
        if (slot != 0) dot << "\\n" << kindName(type);
        dot << "\", fillcolor=" << colour << "];\n";
    }
    for (const Connection& c : song.connections) {
        dot << "  s" << int(c.source) << " -> s" << int(c.target) << " [label=\"" << int(c.amount) << "\"";
        if (c.amount == 0) dot << ", style=dashed";
        dot << "];\n";
    }
    dot << "}\n";
    return dot.str();
}

namespace {

// The graph drawn by Graphviz's dot in `format` ("svg", "png"); nothing, after one line on
// stderr, when dot is missing or fails. The dot text goes through a temporary file that is
// removed at once, so nothing is left beside the output.
std::optional<std::vector<uint8_t>> drawGraph(const std::string& dot, const char* format, const std::string& output) {
    // The shell's command -v exits nonzero when dot is not on the path, so nothing else runs
    // without it.
    if (std::system("command -v dot >/dev/null 2>&1") != 0) {
        printError(output + ": drawing needs Graphviz's dot, which is not installed (scripts/install-deps.sh installs it; "
                            "-o FILE.dot writes the text)");
        return std::nullopt;
    }
    // mkstemp replaces the XXXXXX suffix in place and creates the file, so the same array names it
    // for dot and for unlink.
    char temporary[] = "/tmp/songtool-graph-XXXXXX";
    const int fd = mkstemp(temporary);
    if (fd < 0) {
        printError(std::string("cannot create a temporary file in /tmp: ") + std::strerror(errno));
        return std::nullopt;
    }
    // A short write counts as failure: dot is not run, status stays -1 and the error below is
    // reported.
    const bool written = write(fd, dot.data(), dot.size()) == static_cast<ssize_t>(dot.size());
    close(fd);
    std::vector<uint8_t> drawn;
    int status = -1;
    if (written) {
        // The temporary name holds only characters that need no quoting.
        const std::string command = std::string("dot -T") + format + " " + temporary;
        // dot's output is read in 64 KiB chunks until end of file, and pclose gives its exit
        // status.
        if (std::FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[65536];
            while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) drawn.insert(drawn.end(), buffer, buffer + n);
            status = pclose(pipe);
        }
    }
    // The temporary file is removed on every path once it was created, whether dot ran or not.
    unlink(temporary);
    // A nonzero exit status and empty output both count as failure.
    if (status != 0 || drawn.empty()) {
        printError(output + ": Graphviz's dot failed to draw the graph");
        return std::nullopt;
    }
    return drawn;
}

}  // namespace

int runGraph(const GraphOptions& options) {
    const std::string& out = options.outputPath;
    // An empty path or a standard stream means dot text; otherwise the extension picks the format,
    // checked before the song is loaded so a bad format fails with kExitUsage at once.
    const std::string extension = out.empty() || isStdStream(out) ? ".dot" : extensionOf(out);
    if (extension != ".dot" && extension != ".gv" && extension != ".svg" && extension != ".png") {
        printError("graph: " + out + ": unknown output format \"" + extension + "\" (use .dot, .svg or .png, or - for dot text on stdout)");
        return kExitUsage;
    }
    auto loaded = loadSongInput(options.input.path, options.input.arrangement);
    if (!loaded) return kExitFailure;
    const std::string dot = graphDot(*loaded);
    // Text formats are written directly, to stdout when no path is given.
    if (extension == ".dot" || extension == ".gv") return writeOutputFile(out.empty() ? "-" : out, dot) ? 0 : kExitFailure;
    const auto drawn = drawGraph(dot, extension == ".svg" ? "svg" : "png", out);
    return drawn && writeOutputFile(out, *drawn) ? 0 : kExitFailure;
}
