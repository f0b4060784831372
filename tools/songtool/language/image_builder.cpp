// Placements are expanded into the machines' rows: sections one after another, then the
// arrangement's own placements, later cells over earlier ones.
#include "tools/songtool/language/image_builder.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "song/instrument_parameters.h"
#include "song/machine_kinds.h"
#include "tools/songtool/language/cells.h"
#include "tools/songtool/language/windows.h"
#include "tools/songtool/language/work_order.h"

namespace {

// Byte count of one sampler track within a row; a sampler column byte divided by it gives the
// track, and the remainder gives the column's place within that track.
constexpr int kSamplerTrackBytes = machineLayout(MachineType::Sampler)->perTrack;
// Charged by spendCellWork for each pattern read (lines × columns) and again for each row a repeat
// writes (columns); crossing it fails the build.
constexpr int64_t kMaxCellWork = 200'000'000;  // cells read and written by all placements: seconds, not hours

// The part of a placement that its section cuts off: "the last tick falls past the section's end
// and is dropped", "the last 3 bars fall ... and are dropped".
std::string droppedTail(int64_t ticks, const TempoMap& map) {
    // When the length reads exactly "1 tick" or "1 bar", the leading "1 " is cut and the verb is
    // singular ("the last tick falls ... is dropped"); any other length, such as "3 bars", keeps
    // its count and the plural.
    const std::string length = describeLength(ticks, map);
    const bool one = length == "1 tick" || length == "1 bar";
    return "the last " + (one ? length.substr(2) : length) + (one ? " falls" : " fall") + " past the section's end and " +
           (one ? "is" : "are") + " dropped";
}

// Fills a copy of the model's song description for one arrangement, in one build call: rows are
// laid out empty, section placements and then the arrangement's own are written over them, and
// windows and the work order are set last. Warnings, section spans, the sampler notes written so
// far and the running byte and cell counts are shared state between these steps.
class ImageBuilder {
public:
    // imageBytes_ starts at the model's sample bytes, so the 256 MiB limit in layOutRows counts
    // samples and rows together.
    ImageBuilder(const SourceTree& source, const SongModel& model)
        : source_(source), model_(model), song_(model.song), imageBytes_(model.sampleBytes) {}

    // The order matters: rows must exist before placements write into them, the empty-slot check
    // reads the final rows, and auto windows are taken from the filled rows.
    CompiledSong build(const std::string& requested) {
        const ArrangementSource& arrangement = chooseArrangement(requested);
        song_.tickCount = static_cast<int32_t>(arrangement.ticks);
        layOutRows(arrangement);

        int64_t offset = 0;
        for (const SectionUse& use : arrangement.sections) {
            const SectionSource& section = model_.sections.at(use.section.text);
            // A cut shortens the section as used here: a 384-tick section cut to 192 gives a span
            // of 192, and the next section starts 192 ticks later. Without a cut, value_or leaves
            // the full length.
            const int64_t span = std::min(section.ticks, use.cutTicks.value_or(INT64_MAX));
            applyPlacements(section.placements, offset, offset + span, use.transpose, &section);
            sections_.push_back({section.name, offset, span});
            offset += span;
        }
        // The arrangement's own placements are bounded only by each machine's row count, and they
        // come last, so their cells overwrite those of sections. nullptr means no past-section
        // warnings.
        applyPlacements(arrangement.placements, 0, INT64_MAX, 0, nullptr);
        warnEmptySamplerSlots();

        setWindows();
        deriveWorkOrder();
        if (const auto error = checkSongDescription(song_)) {
            fail({source_.file(), 0, 0}, "the compiled image does not pass the image checks: " + error->describe());
        }
        CompiledSong result;
        result.song = song_;
        result.title = model_.title;
        result.beatsPerBar = model_.beatsPerBar;
        result.arrangement = arrangement.name;
        result.arrangements = model_.arrangementNames;
        result.machineNames = model_.names;
        result.warnings = warnings_;
        result.sections = sections_;
        // Side files of every machine, concatenated in slot order.
        for (const MachineSource& machine : model_.machines) {
            result.sampleFiles.insert(result.sampleFiles.end(), machine.sampleFiles.begin(), machine.sampleFiles.end());
        }
        return result;
    }

private:
    // Marked noreturn, so code after a failing check (such as found->second) is reached only when
    // the check passed.
    [[noreturn]] void fail(const SourceLocation& where, std::string message) const { source_.fail(where, std::move(message)); }

    void warn(const SourceLocation& where, const std::string& message) {
        warnings_.push_back(SourceError{where, message}.describe());
    }

    // An empty request is accepted only when the model has exactly one arrangement; otherwise the
    // error lists every arrangement name.
    const ArrangementSource& chooseArrangement(const std::string& requested) const {
        std::string name = requested;
        if (name.empty()) {
            if (model_.arrangements.size() != 1) {
                std::string list;
                for (const auto& n : model_.arrangementNames) list += (list.empty() ? "" : ", ") + n;
                fail({source_.file(), 0, 0}, "the source has " + std::to_string(model_.arrangements.size()) +
                                                 " arrangements; choose one with --arrangement (" + list + ")");
            }
            name = model_.arrangements.begin()->first;
        }
        const auto found = model_.arrangements.find(name);
        if (found == model_.arrangements.end()) {
            fail({source_.file(), 0, 0}, withSuggestion("no arrangement named " + inQuotes(name), name, model_.arrangementNames));
        }
        return found->second;
    }

    // Empty rows for every machine with a block, its params in the first.
    void layOutRows(const ArrangementSource& arrangement) {
        // Slot 0 is the Master and never gets a block; blocks holds one entry per slot, so it
        // stays index-aligned with model_.machines.
        const int n = static_cast<int>(model_.machines.size());
        song_.machineTypes.assign(1, MachineType::Master);
        song_.blocks.assign(n, std::nullopt);
        for (int slot = 1; slot < n; ++slot) {
            const MachineSource& machine = model_.machines[slot];
            song_.machineTypes.push_back(machine.type);
            if (!hasMachineBlock(machine.type)) continue;
            MachineBlock block;
            block.tracks = machine.tracks;
            block.samples = machine.samples;
            const bool perTick = hasRowPerTick(machine.type);
            int64_t rows = 1;
            // A fixed row count wins even for kinds with one row per tick; kinds that are neither
            // fixed, song-long nor per-tick get a single row.
            if (machine.rowsMode == MachineSource::Rows::Fixed) {
                rows = machine.fixedRows;
            } else if (machine.rowsMode == MachineSource::Rows::Song || perTick) {
                rows = arrangement.ticks;
                // For example, a per-tick machine in an arrangement of 70,000 ticks fails here,
                // since a row index cannot pass kMaxRow.
                if (rows > kMaxRow) {
                    fail(machine.where, "machine " + inQuotes(machine.name) + " has one row per tick, but arrangement " +
                                            inQuotes(arrangement.name) + " has " + std::to_string(rows) + " ticks (at most 65,535)");
                }
            }
            block.rowCount = static_cast<int>(rows);
            const int bytes = rowBytes(machine.type, machine.tracks);
            // Summed slot by slot, so the error names the first machine whose rows push the total
            // past the limit.
            imageBytes_ += static_cast<size_t>(rows) * bytes;
            if (imageBytes_ > kMaxImageBytes) {
                fail(machine.where, "the rows of the machines up to " + inQuotes(machine.name) + " and the samples need more than 256 MiB");
            }
            std::vector<uint8_t> emptyRow(static_cast<size_t>(bytes));
            // Each column gets its own empty byte, so a cell no placement writes keeps its kind's
            // empty value.
            for (int j = 0; j < bytes; ++j) emptyRow[static_cast<size_t>(j)] = columnInfo(machine.type, j).emptyByte;
            block.rows.reserve(static_cast<size_t>(rows) * bytes);
            for (int t = 0; t < block.rowCount; ++t) block.rows.insert(block.rows.end(), emptyRow.begin(), emptyRow.end());
            if (!machine.params.empty()) {
                // Params live in the first row, so a machine with fixed zero rows cannot carry
                // them.
                if (rows == 0) fail(machine.where, "machine " + inQuotes(machine.name) + " has no rows to hold its params");
                // Each param's byte indexes the first row directly.
                for (const auto& [byte, value] : machine.params) block.rows[static_cast<size_t>(byte)] = value;
            }
            song_.blocks[slot] = std::move(block);
        }
    }

    void setWindows() {
        for (int slot = 1; slot < static_cast<int>(model_.machines.size()); ++slot) {
            if (!song_.blocks[slot]) continue;
            const MachineSource& machine = model_.machines[slot];
            MachineBlock& block = *song_.blocks[slot];
            switch (machine.windowMode) {
                case MachineSource::Window::All:
                    block.firstRow = 0;
                    block.lastRow = kMaxRow;
                    break;
                case MachineSource::Window::Fixed:
                    block.firstRow = machine.windowFirst;
                    block.lastRow = machine.windowLast;
                    break;
                case MachineSource::Window::Auto:
                    // autoWindow works from the rows the placements filled and the machine's
                    // release ticks, which is why setWindows runs after every placement.
                    std::tie(block.firstRow, block.lastRow) = autoWindow(song_, slot, machine.releaseTicks);
                    break;
            }
        }
    }

    // `section` is the section whose placements these are; nullptr for the arrangement's own.
    void applyPlacements(const PlacementMap& placements, int64_t offset, int64_t end, int sectionTranspose,
                         const SectionSource* section) {
        for (const auto& [slot, list] : placements) {
            for (const Placement& placement : list) {
                // A placement's own transpose always applies; the section's applies only on
                // machines whose transpose flag is set. For example, +2 in a section used at −12
                // gives −10 on a flagged machine and +2 on any other.
                const int transpose = placement.transpose + (model_.machines[slot].transpose ? sectionTranspose : 0);
                applyPlacement(slot, placement, offset, end, transpose);
                if (section != nullptr) warnPastSection(slot, placement, *section);
            }
        }
    }

    // A placement that reaches past the end of its section is cut there; a section cut short
    // in the arrangement ("main:2") is meant, and not warned about.
    void warnPastSection(int slot, const Placement& placement, const SectionSource& section) {
        const auto found = model_.patterns.find(placement.pattern.text);
        // The lookup is not checked against end because applyPlacement, called just before, has
        // already failed on an unknown pattern. Example: start 96, count 2, length 64 gives a
        // reach of 224.
        const int64_t reach = placement.start + placement.count * found->second.length;
        // Compared with the section's full length, not the span used, so a cut section raises no
        // warning. warnedAt runs only for placements that reach past the end, so only those places
        // are recorded.
        if (reach <= section.ticks || !warnedAt(placement.where)) return;
        // The tempo map is built the first time a warning needs bar lengths.
        const TempoMap& map = bars();
        warn(placement.where, "pattern " + inQuotes(placement.pattern.text) + " on " + inQuotes(model_.machines[slot].name) + ", " +
                                  describeLength(placement.start, map) + " into section " + inQuotes(section.name) + " (" +
                                  describeLength(section.ticks, map) + " long), lasts " + describeLength(reach - placement.start, map) +
                                  ": " + droppedTail(reach - section.ticks, map));
    }

    // A sampler note on a slot without a sample plays nothing: one warning per pattern and slot,
    // at the first such note of the source.
    void warnEmptySamplerSlots() {
        struct Silent {
            SourceLocation first;
            int count = 0;
        };
        std::map<std::tuple<int, std::string, int>, Silent> silent;   // machine slot, pattern, sample slot
        // Each entry is the last non-feed note written at that machine slot, tick and track; the
        // row is read again, so a note that a later placement overwrote is judged by its final
        // bytes.
        for (const auto& [key, cell] : samplerNoteWhere_) {
            const auto [slot, tick, track] = key;
            const MachineBlock& block = *song_.blocks[slot];
            const int bytes = rowBytes(MachineType::Sampler, block.tracks);
            // For example, tick 3 on track 1 starts at 3 × row bytes + kSamplerTrackBytes.
            const uint8_t* row = block.rows.data() + static_cast<size_t>(tick) * bytes + track * kSamplerTrackBytes;
            // Note bytes 0 and 255 are not notes to play, so they need no sample.
            if (row[sampler_row::Note] == 0 || row[sampler_row::Note] == 255) continue;
            const uint8_t sample = row[sampler_row::Slot];
            // The slot counts as loaded when any sample record of this block has the same slot
            // number.
            const bool loaded = std::any_of(block.samples.begin(), block.samples.end(),
                                            [sample](const SampleRecord& record) { return record.slot == sample; });
            if (loaded) continue;
            // Grouped by machine slot, pattern and sample slot; map order also fixes the order in
            // which the warnings appear.
            Silent& entry = silent[{slot, cell.pattern, sample}];
            const auto place = [](const SourceLocation& where) { return std::pair(where.line, where.column); };
            // The first note seen sets the place; after that the earlier line and column wins. The
            // file is not compared.
            if (entry.count++ == 0 || place(cell.where) < place(entry.first)) entry.first = cell.where;
        }
        for (const auto& [key, entry] : silent) {
            const auto& [slot, pattern, sample] = key;
            warn(entry.first, std::to_string(entry.count) + " note(s) of pattern " + inQuotes(pattern) + " on " +
                                  inQuotes(model_.machines[slot].name) + " play sample slot " + std::to_string(sample) +
                                  ", which holds no sample: they play nothing");
        }
    }

    // True the first time a place is warned about: a placement repeated by its sections warns once.
    bool warnedAt(const SourceLocation& where) { return warnedPlaces_.insert({where.line, where.column}).second; }

    const TempoMap& bars() {
        if (!bars_) bars_.emplace(model_.song, model_.beatsPerBar);
        return *bars_;
    }

    // The pattern's cells as this machine reads them, transposed.
    std::vector<std::vector<CellValue>> readCells(const MachineSource& machine, const PatternSource& pattern,
                                                  const Placement& placement, int transpose, std::vector<ColumnInfo>& columns) {
        // Each column name is resolved for this machine's kind and track count; `columns` is
        // filled in the pattern's column order and read by the caller to place the bytes.
        for (const Token& column : pattern.columns) {
            const auto byte = resolveColumn(machine.type, machine.tracks, column.text);
            if (!byte) {
                fail(column.where, withSuggestion("pattern " + inQuotes(pattern.name) + " is placed on " + inQuotes(machine.name) +
                                                      " (" + kindName(machine.type) + ", line " + std::to_string(placement.where.line) +
                                                      "), which has no parameter " + inQuotes(column.text),
                                                  column.text, columnNames(machine.type, machine.tracks)));
            }
            columns.push_back(columnInfo(machine.type, *byte));
        }
        // Charged before any cell is read, so an oversized pattern fails before work is spent on
        // it.
        spendCellWork(static_cast<int64_t>(pattern.lines.size() * columns.size()), placement.where);
        std::vector<std::vector<CellValue>> cells(pattern.lines.size());
        for (size_t i = 0; i < pattern.lines.size(); ++i) {
            for (size_t c = 0; c < columns.size(); ++c) {
                const Token& cell = pattern.lines[i][c];
                CellValue value = cellValue(source_, cell, columns[c]);
                // A parameter cell whose byte is kNoValue fails here; empty cells are not checked.
                if (!value.empty && value.byte == kNoValue && columns[c].role == ColumnRole::Parameter) {
                    fail(cell.where, "255 means \"no change\" here; the largest value a row sets is 254 (write . for no change)");
                }
                // Only non-empty, non-feed bytes other than 0 and 255 count as notes; only pitch
                // columns of this kind are transposed, and a note moved out of range fails.
                const bool pitch = !value.empty && !value.feed && value.byte != 0 && value.byte != 255;
                if (pitch && transpose != 0 && isPitchColumn(machine.type, columns[c].byte)) {
                    const auto moved = transposeNote(value.byte, transpose);
                    if (!moved) {
                        fail(cell.where, "transposing " + noteName(value.byte) + " by " + std::to_string(transpose) +
                                             " semitones (placement at line " + std::to_string(placement.where.line) +
                                             ") leaves the notes C-0 to B-15");
                    }
                    value.byte = *moved;
                }
                cells[i].push_back(value);
            }
            checkFeeds(pattern.lines[i], cells[i], columns);
        }
        return cells;
    }

    // A feed sets its track's slot itself.
    void checkFeeds(const std::vector<Token>& line, const std::vector<CellValue>& cells, const std::vector<ColumnInfo>& columns) const {
        for (size_t c = 0; c < cells.size(); ++c) {
            if (!cells[c].feed) continue;
            // The note's byte shifted by the Slot−Note offset gives the slot column of the same
            // track.
            const int slotByte = columns[c].byte - sampler_row::Note + sampler_row::Slot;
            for (size_t d = 0; d < cells.size(); ++d) {
                if (columns[d].byte == slotByte && !cells[d].empty) {
                    fail(line[d].where, "a feed plays no sample: leave the slot cell of its line empty");
                }
            }
        }
    }

    void applyPlacement(int slot, const Placement& placement, int64_t offset, int64_t end, int transpose) {
        const MachineSource& machine = model_.machines[slot];
        const auto found = model_.patterns.find(placement.pattern.text);
        // Checked before the block test, so an unknown pattern fails even on a machine with no
        // rows.
        if (found == model_.patterns.end()) {
            std::vector<std::string> known;
            for (const auto& entry : model_.patterns) known.push_back(entry.first);
            fail(placement.pattern.where, withSuggestion("no pattern named " + inQuotes(placement.pattern.text), placement.pattern.text, known));
        }
        const PatternSource& pattern = found->second;
        if (!song_.blocks[slot]) return;
        MachineBlock& block = *song_.blocks[slot];
        const int bytes = rowBytes(machine.type, machine.tracks);
        std::vector<ColumnInfo> columns;
        const auto cells = readCells(machine, pattern, placement, transpose, columns);

        // Writing stops at whichever comes first: the section's end or the machine's last row.
        const int64_t limit = std::min<int64_t>(end, block.rowCount);
        bool clipped = false;
        for (int64_t repeat = 0; repeat < placement.count; ++repeat) {
            const int64_t base = offset + placement.start + repeat * pattern.length;
            // Later repeats start even later, so once a repeat begins at or past the end none of
            // the rest can write.
            if (base >= end) break;
            for (size_t i = 0; i < cells.size(); ++i) {
                const int64_t tick = base + static_cast<int64_t>(i);
                if (tick >= limit) {
                    // Only running out of rows before the section end counts as clipped. With 100
                    // rows and end 192, tick 100 clips; with end 80, tick 80 is a plain section
                    // cut, which warnPastSection covers.
                    clipped = clipped || tick < end;
                    break;
                }
                spendCellWork(static_cast<int64_t>(columns.size()), placement.where);
                uint8_t* row = block.rows.data() + static_cast<size_t>(tick) * bytes;
                for (size_t c = 0; c < columns.size(); ++c) {
                    const CellValue& cell = cells[i][c];
                    // Empty cells leave whatever an earlier placement or the empty row put there.
                    if (cell.empty) continue;
                    row[columns[c].byte] = cell.byte;
                    // Only sampler note columns are tracked: the byte modulo the track size must
                    // be the Note offset.
                    if (machine.type != MachineType::Sampler || columns[c].byte % kSamplerTrackBytes != sampler_row::Note) continue;
                    const std::tuple<int, int64_t, int> where{slot, tick, columns[c].byte / kSamplerTrackBytes};
                    if (cell.feed) {
                        // A feed fills its track's slot byte itself and drops any note recorded at
                        // that cell, so feeds never raise the empty-slot warning.
                        row[columns[c].byte - sampler_row::Note + sampler_row::Slot] = kFeedSlot;
                        samplerNoteWhere_.erase(where);
                    } else {
                        // Records this cell even for notes 0 and 255; warnEmptySamplerSlots skips
                        // those later.
                        samplerNoteWhere_[where] = {pattern.lines[i][c].where, pattern.name};
                    }
                }
            }
            if (clipped) break;
        }
        if (clipped) {
            // Warned once per call to applyPlacement, however many repeats were written.
            warn(placement.where, "pattern " + inQuotes(pattern.name) + " on " + inQuotes(machine.name) + " runs past the machine's last row (tick " +
                                      std::to_string(block.rowCount - 1) + "); the rest is dropped");
        }
    }

    void spendCellWork(int64_t cells, const SourceLocation& where) {
        cellWork_ += cells;
        if (cellWork_ > kMaxCellWork) fail(where, "the placements read and write more than 200 million cells; the arrangement is far too large");
    }

    void deriveWorkOrder() {
        const int n = static_cast<int>(model_.machines.size());
        const std::vector<std::string>& names = model_.names;
        const std::vector<SourceLocation>& connectionWhere = model_.connectionWhere;
        for (size_t k = 0; k < song_.connections.size(); ++k) {
            const Connection& c = song_.connections[k];
            // connectionWhere is index-aligned with song_.connections, so each error points at its
            // own connection.
            if (c.source == 0) fail(connectionWhere[k], "the Master cannot feed another machine");
            if (c.source == c.target) fail(connectionWhere[k], "machine " + inQuotes(names[c.source]) + " feeds itself");
        }
        if (const auto& order = model_.explicitOrder) {
            if (static_cast<int>(order->size()) != n) {
                fail(model_.workOrderWhere, "work_order names " + std::to_string(order->size()) + " slots, but there are " +
                                                std::to_string(n) + " (the Master included)");
            }
            if (order->back() != 0) fail(model_.workOrderWhere, "work_order must end with the Master");
            std::vector<int> position(n);
            // position[slot] is the slot's index in the given order; a connection must then have
            // its source's index no later than its target's.
            for (int k = 0; k < n; ++k) position[(*order)[k]] = k;
            for (size_t k = 0; k < song_.connections.size(); ++k) {
                const Connection& c = song_.connections[k];
                if (position[c.source] > position[c.target]) {
                    fail(connectionWhere[k], "work_order puts " + inQuotes(names[c.target]) + " before " + inQuotes(names[c.source]) +
                                                 ", which feeds it");
                }
            }
            song_.workOrder = *order;
            return;
        }
        if (auto order = stableWorkOrder(n, song_.connections)) {
            song_.workOrder = std::move(*order);
            return;
        }
        // A loop: name the machines that are never ready, and point at a connection between two of them.
        const std::vector<int> looped = slotsOnLoops(n, song_.connections);
        // looped holds the slots that slotsOnLoops reports as never ready.
        const auto onLoop = [&looped](int slot) { return std::find(looped.begin(), looped.end(), slot) != looped.end(); };
        std::string cycle;
        for (const int slot : looped) cycle += (cycle.empty() ? "" : ", ") + names[slot];
        size_t k = 0;
        // Looks for the first connection with both ends on the loop and a target other than the
        // Master; when none qualifies, k stops at the last connection, so the index stays in
        // range.
        while (k + 1 < song_.connections.size() &&
               (song_.connections[k].target == 0 || !onLoop(song_.connections[k].target) || !onLoop(song_.connections[k].source))) {
            ++k;
        }
        // With no connections at all there is nothing to point at, so the error points at the file
        // itself.
        fail(connectionWhere.empty() ? SourceLocation{source_.file(), 0, 0} : connectionWhere[k],
             "the connections form a loop; these machines are on it or fed by it: " + cycle);
    }

    const SourceTree& source_;
    const SongModel& model_;
    SongDescription song_;
    std::vector<std::string> warnings_;
    std::vector<SectionSpan> sections_;
    // Where a sampler note cell came from and which pattern it was in, for the empty-slot warning.
    struct NoteCell {
        SourceLocation where;
        std::string pattern;
    };
    std::map<std::tuple<int, int64_t, int>, NoteCell> samplerNoteWhere_;  // slot, tick, track: the note's cell
    // Line and column of placements already warned about as running past their section; the file
    // is not part of the key.
    std::set<std::pair<int, int>> warnedPlaces_;
    std::optional<TempoMap> bars_;
    // Samples and rows so far, in bytes, checked against kMaxImageBytes.
    size_t imageBytes_ = 0;
    // Running total for spendCellWork over the whole build.
    int64_t cellWork_ = 0;
};

}  // namespace

CompiledSong buildSongImage(const SourceTree& source, const SongModel& model, const std::string& arrangement) {
    // A fresh builder per call, so warnings, note records and work counts never carry over from
    // one build to the next.
    return ImageBuilder(source, model).build(arrangement);
}
