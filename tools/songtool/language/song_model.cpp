// Reading a song source's TOML tree in source order: header, master track, machines, graph,
// patterns, sections, arrangements. Bars are counted on the tempo map of the header.
#include "tools/songtool/language/song_model.h"

#include <algorithm>

#include "song/machine_kinds.h"
#include "tools/songtool/language/cells.h"
#include "tools/songtool/language/windows.h"

namespace {


using Value = SourceTree::Value;

// Builds a SongModel from the TOML tree. Each error goes through fail, which does not return, so a
// read either completes or aborts at the first problem. read() moves model_ out, so each reader
// serves one read.
class ModelReader {
public:
    ModelReader(const SourceTree& source, const SourceFiles& files) : source_(source), files_(files) {}

    // The order of these calls matters. The header comes first so bars_ exists before lengths and
    // placements are read. Machines come before the graph and placements, which resolve names
    // against model_.names. Sections come before arrangements, whose offsets call sectionTicks.
    SongModel read() {
        const Value& root = source_.root();
        if (!root.is_table()) fail(fileStart(), "the source is not a TOML table");
        source_.checkKeys(root, {"title", "bpm", "tpb", "beats_per_bar", "master", "machine", "graph", "patterns", "section",
                                 "arrangement"},
                          "top-level key");
        readHeader(root);
        // bars_ is built from the header's bpm, tpb and beats per bar. readLength, readPlacements
        // and readArrangements dereference it.
        bars_.emplace(model_.song, model_.beatsPerBar);
        readMachines(root);
        readGraph(root);
        readPatterns(root);
        readSections(root);
        readArrangements(root);
        return std::move(model_);
    }

private:
    // Because fail is [[noreturn]], callers continue after a check as if it passed, and readLength
    // needs no return after its final fail.
    [[noreturn]] void fail(const SourceLocation& where, std::string message) const { source_.fail(where, std::move(message)); }
    SourceLocation locate(const Value& value) const { return source_.locate(value); }
    // Used for errors that no single value can locate, such as a missing required key.
    SourceLocation fileStart() const { return {source_.file(), 1, 1}; }

    // bpm and tpb are both required and range from 1 to 255. Their product must reach
    // kMinTempoProduct. beats_per_bar is optional, from 1 to 64, and otherwise keeps the model's
    // default. readMaster runs last because it seeds its rows from bpm and tpb.
    void readHeader(const Value& root) {
        SongDescription& song = model_.song;
        if (const Value* title = SourceTree::find(root, "title")) model_.title = source_.string(*title, "title");
        const Value* bpm = SourceTree::find(root, "bpm");
        const Value* tpb = SourceTree::find(root, "tpb");
        if (bpm == nullptr) fail(fileStart(), "the header needs bpm (beats per minute)");
        if (tpb == nullptr) fail(fileStart(), "the header needs tpb (ticks per beat)");
        song.bpm = static_cast<int>(source_.integer(*bpm, 1, 255, "bpm"));
        song.tpb = static_cast<int>(source_.integer(*tpb, 1, 255, "tpb"));
        if (song.bpm * song.tpb < kMinTempoProduct) {
            fail(locate(*bpm), "bpm × tpb is " + std::to_string(song.bpm * song.tpb) +
                                   "; it must be at least 30 (a tick may last at most 88,200 frames)");
        }
        if (const Value* beats = SourceTree::find(root, "beats_per_bar")) {
            model_.beatsPerBar = static_cast<int>(source_.integer(*beats, 1, 64, "beats_per_bar"));
        }
        readMaster(root);
    }

    // Starts from one default row: empty volume plus the header's tpb and bpm. [master] then
    // either replaces all rows with three-cell lines or overrides row 0 with single volume/tpb/bpm
    // values; mixing the two forms is rejected. Every row is then replayed through Tempo to check
    // the product at each step.
    void readMaster(const Value& root) {
        SongDescription& song = model_.song;
        song.masterVolume = {kNoValue};
        // The header's 1..255 range keeps these narrowing casts exact.
        song.masterTpb = {static_cast<uint8_t>(song.tpb)};
        song.masterBpm = {static_cast<uint8_t>(song.bpm)};
        const Value* master = SourceTree::find(root, "master");
        if (master == nullptr) return;
        source_.table(*master, "master");
        source_.checkKeys(*master, {"volume", "tpb", "bpm", "lines"}, "key in [master]");
        if (const Value* lines = SourceTree::find(*master, "lines")) {
            for (const char* key : {"volume", "tpb", "bpm"}) {
                if (const Value* v = SourceTree::find(*master, key)) fail(locate(*v), "give either lines or volume/tpb/bpm in [master], not both");
            }
            song.masterVolume.clear();
            song.masterTpb.clear();
            song.masterBpm.clear();
            const ColumnInfo column;  // bytes, "." = 255
            for (const auto& cells : cellLines(source_.string(*lines, "master lines"), source_.contentStart(*lines))) {
                if (cells.size() != 3) {
                    fail(cells.front().where, "a master line has three cells (volume tpb bpm), this one has " +
                                                  std::to_string(cells.size()));
                }
                // Pushing one value into each of the three vectors per line keeps them the same
                // length, which the replay loop below relies on when it indexes all three with k.
                std::vector<uint8_t>* columns[3] = {&song.masterVolume, &song.masterTpb, &song.masterBpm};
                for (int c = 0; c < 3; ++c) {
                    const CellValue value = cellValue(source_, cells[c], column);
                    // An empty cell is stored as kNoValue, the same value the default volume row
                    // uses.
                    columns[c]->push_back(value.empty ? kNoValue : value.byte);
                }
            }
            if (song.masterVolume.size() > 65535) fail(locate(*lines), "the master track has more than 65,535 lines");
        } else {
            // Each scalar from 0 to 255 overwrites the matching entry of the single default row.
            if (const Value* v = SourceTree::find(*master, "volume")) song.masterVolume[0] = static_cast<uint8_t>(source_.integer(*v, 0, 255, "volume"));
            if (const Value* v = SourceTree::find(*master, "tpb")) song.masterTpb[0] = static_cast<uint8_t>(source_.integer(*v, 0, 255, "tpb"));
            if (const Value* v = SourceTree::find(*master, "bpm")) song.masterBpm[0] = static_cast<uint8_t>(source_.integer(*v, 0, 255, "bpm"));
        }
        // Each row is checked on the tempo after it is applied. A lines string with no cells
        // leaves no rows, and then nothing is replayed.
        Tempo tempo = Tempo::start(song.bpm, song.tpb);
        for (size_t k = 0; k < song.masterVolume.size(); ++k) {
            tempo.applyMasterRow(song.masterTpb[k], song.masterBpm[k]);
            if (tempo.bpm * tempo.tpb < kMinTempoProduct) {
                fail(locate(*master), "master row " + std::to_string(k) + " sets " + std::to_string(tempo.bpm) + " bpm × " +
                                          std::to_string(tempo.tpb) + " ticks per beat; the product must be at least 30");
            }
        }
    }

    // Master takes slot 0 in both names and machines. A machine's slot is its index in names,
    // which is what machineIndex returns.
    void readMachines(const Value& root) {
        model_.names.push_back("Master");
        MachineSource master;
        master.name = "Master";
        model_.machines.push_back(master);
        const Value* list = SourceTree::find(root, "machine");
        if (list == nullptr) return;
        if (!list->is_array()) fail(locate(*list), "machines are written as [[machine]] tables");
        for (const Value& entry : list->as_array()) {
            if (!entry.is_table()) fail(locate(entry), "machines are written as [[machine]] tables");
            model_.machines.push_back(readMachine(source_, entry, model_.names, files_, model_.sampleBytes));
            // The check runs after each push, so the Master plus 254 machines is the most
            // accepted.
            if (model_.machines.size() > 255) fail(locate(entry), "more than 254 machines (the image holds 255 slots with the Master)");
        }
    }

    // Searches linearly and returns the first match. Unlike readPlacements, this lookup accepts
    // the Master at slot 0.
    int machineIndex(const Token& name, const std::string& context) const {
        const std::vector<std::string>& names = model_.names;
        const auto it = std::find(names.begin(), names.end(), name.text);
        if (it == names.end()) fail(name.where, withSuggestion(context + "no machine named " + inQuotes(name.text), name.text, names));
        return static_cast<int>(it - names.begin());
    }

    // Connections are strings parsed by splitConnection, with both names resolved and the amount
    // defaulting to 255. connectionWhere grows in step with connections, so both share an index.
    // The work_order names are resolved and must be distinct.
    void readGraph(const Value& root) {
        const Value* graph = SourceTree::find(root, "graph");
        if (graph == nullptr) return;
        source_.table(*graph, "graph");
        source_.checkKeys(*graph, {"connections", "work_order"}, "key in [graph]");
        if (const Value* list = SourceTree::find(*graph, "connections")) {
            for (const Value& entry : source_.array(*list, "connections")) {
                const std::string& text = source_.string(entry, "a connection");
                const SourceLocation at = source_.contentStart(entry);
                SourceError error;
                const auto words = splitConnection(text, at, error);
                if (!words) fail(error.where, error.message);
                const std::string context = "connection " + inQuotes(text) + ": ";
                Connection connection;
                connection.source = static_cast<uint8_t>(machineIndex(words->source, context));
                connection.target = static_cast<uint8_t>(machineIndex(words->target, context));
                connection.amount = 255;
                if (words->amount) {
                    const auto amount = parseInteger(words->amount->text);
                    if (!amount || *amount < 0 || *amount > 255) fail(words->amount->where, "the amount must be 0..255");
                    connection.amount = static_cast<uint8_t>(*amount);
                }
                // Checked before the push, so 255 connections are accepted and the 256th fails.
                if (model_.song.connections.size() == 255) fail(at, "more than 255 connections");
                model_.song.connections.push_back(connection);
                model_.connectionWhere.push_back(at);
            }
        }
        if (const Value* order = SourceTree::find(*graph, "work_order")) {
            // Kept so that later checks on the explicit order can point at the work_order value.
            model_.workOrderWhere = locate(*order);
            std::vector<uint8_t> slots;
            for (const Value& entry : source_.array(*order, "work_order")) {
                const Token name{source_.string(entry, "a work order entry"), source_.contentStart(entry)};
                const int slot = machineIndex(name, "work_order: ");
                if (std::find(slots.begin(), slots.end(), slot) != slots.end()) {
                    fail(name.where, "work_order names " + inQuotes(name.text) + " twice");
                }
                slots.push_back(static_cast<uint8_t>(slot));
            }
            model_.explicitOrder = std::move(slots);
        }
    }

    // columns is either one string split at whitespace or an array of names. Each line must have
    // exactly as many cells as there are columns. length defaults to the number of lines and may
    // be raised but not lowered.
    void readPatterns(const Value& root) {
        const Value* patterns = SourceTree::find(root, "patterns");
        if (patterns == nullptr) return;
        source_.table(*patterns, "patterns");
        for (const auto& [name, value] : source_.sortedEntries(*patterns)) {
            if (!isIdentifier(name)) fail(locate(*value), inQuotes(name) + " is not a pattern name");
            source_.table(*value, "pattern " + inQuotes(name));
            source_.checkKeys(*value, {"columns", "lines", "length"}, "pattern key");
            PatternSource pattern;
            pattern.name = name;
            pattern.where = locate(*value);
            const Value* columns = SourceTree::find(*value, "columns");
            const Value* lines = SourceTree::find(*value, "lines");
            if (columns == nullptr) fail(pattern.where, "pattern " + inQuotes(name) + " needs columns");
            if (columns->is_string()) {
                pattern.columns = splitWords(columns->as_string().str, source_.contentStart(*columns));
            } else {
                for (const Value& column : source_.array(*columns, "columns")) {
                    pattern.columns.push_back({source_.string(column, "a column name"), source_.contentStart(column)});
                }
            }
            if (pattern.columns.empty()) fail(locate(*columns), "pattern " + inQuotes(name) + " has no columns");
            if (lines != nullptr) pattern.lines = cellLines(source_.string(*lines, "lines"), source_.contentStart(*lines));
            for (const auto& line : pattern.lines) {
                if (line.size() != pattern.columns.size()) {
                    fail(line.front().where, "pattern " + inQuotes(name) + ": this line has " + std::to_string(line.size()) +
                                                 " cells, but the pattern has " + std::to_string(pattern.columns.size()) +
                                                 " columns");
                }
            }
            // With 3 lines and no length the pattern is 3 rows long. length = 16 with 3 lines is
            // accepted; length = 2 fails.
            pattern.length = static_cast<int>(pattern.lines.size());
            if (const Value* length = SourceTree::find(*value, "length")) {
                pattern.length = static_cast<int>(source_.integer(*length, 1, kMaxRow, "length"));
                if (static_cast<size_t>(pattern.length) < pattern.lines.size()) {
                    fail(locate(*length), "pattern " + inQuotes(name) + " has " + std::to_string(pattern.lines.size()) +
                                              " lines, more than its length " + std::to_string(pattern.length));
                }
            }
            // Reached when lines is absent or holds no cells and no length is given.
            if (pattern.length == 0) fail(pattern.where, "pattern " + inQuotes(name) + " has no lines and no length");
            if (pattern.length > kMaxRow) fail(pattern.where, "pattern " + inQuotes(name) + " has more than 65,535 lines");
            model_.patterns.emplace(name, std::move(pattern));
        }
    }

    // The length of a section or arrangement, from `bars` or `ticks`.
    int64_t readLength(const Value& value, const std::string& what) const {
        // Exactly one of bars and ticks must be given. Bars are capped at maxBars so the product
        // stays within kMaxTicks; bars = 8 gives 8 × ticksPerBar ticks.
        const Value* bars = SourceTree::find(value, "bars");
        const Value* ticks = SourceTree::find(value, "ticks");
        if (bars != nullptr && ticks != nullptr) fail(locate(*ticks), what + " gives both bars and ticks");
        if (bars != nullptr) return source_.integer(*bars, 0, maxBars(*bars_), "bars") * bars_->ticksPerBar();
        if (ticks != nullptr) return source_.integer(*ticks, 0, kMaxTicks, "ticks");
        fail(locate(value), what + " needs its length: bars = N or ticks = N");
    }

    // Each key not in ownKeys must name a machine. Its value is an array of placement strings,
    // parsed on the header's bars and grouped by the machine's slot. The suggestion for a bad key
    // draws on both the own keys and the machine names.
    PlacementMap readPlacements(const Value& value, std::initializer_list<std::string_view> ownKeys, const std::string& context) const {
        const std::vector<std::string>& names = model_.names;
        PlacementMap placements;
        for (const auto& [key, entry] : source_.sortedEntries(value)) {
            if (std::find(ownKeys.begin(), ownKeys.end(), key) != ownKeys.end()) continue;
            std::vector<std::string> candidates(ownKeys.begin(), ownKeys.end());
            candidates.insert(candidates.end(), names.begin(), names.end());
            const auto it = std::find(names.begin(), names.end(), key);
            // Rejecting it == names.begin() means the Master cannot take placements.
            if (it == names.end() || it == names.begin()) {
                fail(source_.keyLocation(key, *entry),
                     withSuggestion(context + ": " + inQuotes(key) + " is neither a key of it nor a machine", key, candidates));
            }
            const int slot = static_cast<int>(it - names.begin());
            for (const Value& item : source_.array(*entry, "the placements of " + inQuotes(key))) {
                const std::string& text = source_.string(item, "a placement");
                SourceError error;
                auto placement = parsePlacement(text, source_.contentStart(item), *bars_, error);
                if (!placement) fail(error.where, error.message);
                placements[slot].push_back(std::move(*placement));
            }
        }
        return placements;
    }

    // Each section has a length and per-machine placements. Sections must be read before
    // arrangements, which look up their lengths.
    void readSections(const Value& root) {
        const Value* sections = SourceTree::find(root, "section");
        if (sections == nullptr) return;
        source_.table(*sections, "section");
        for (const auto& [name, value] : source_.sortedEntries(*sections)) {
            if (!isIdentifier(name)) fail(locate(*value), inQuotes(name) + " is not a section name");
            source_.table(*value, "section " + inQuotes(name));
            SectionSource section;
            section.name = name;
            section.where = locate(*value);
            section.ticks = readLength(*value, "section " + inQuotes(name));
            section.placements = readPlacements(*value, {"bars", "ticks"}, "section " + inQuotes(name));
            model_.sections.emplace(name, std::move(section));
        }
    }

    // At least one arrangement is required. An optional sections list adds up each entry's length,
    // which must not exceed the arrangement's own length. arrangementNames records the names in
    // the order they are read.
    void readArrangements(const Value& root) {
        const Value* arrangements = SourceTree::find(root, "arrangement");
        if (arrangements == nullptr) fail(fileStart(), "the source has no [arrangement.NAME]");
        source_.table(*arrangements, "arrangement");
        for (const auto& [name, value] : source_.sortedEntries(*arrangements)) {
            if (!isIdentifier(name)) fail(locate(*value), inQuotes(name) + " is not an arrangement name");
            source_.table(*value, "arrangement " + inQuotes(name));
            ArrangementSource arrangement;
            arrangement.name = name;
            arrangement.where = locate(*value);
            arrangement.ticks = readLength(*value, "arrangement " + inQuotes(name));
            if (const Value* list = SourceTree::find(*value, "sections")) {
                int64_t offset = 0;
                for (const Value& item : source_.array(*list, "sections")) {
                    const std::string& text = source_.string(item, "a section entry");
                    SourceError error;
                    auto use = parseSectionUse(text, source_.contentStart(item), *bars_, error);
                    if (!use) fail(error.where, error.message);
                    // A cut only shortens a section. For an 8-bar section, "verse:4" counts 4 bars
                    // and "verse:12" still counts 8. With no cut, the INT64_MAX default leaves the
                    // section's full length.
                    offset += std::min(sectionTicks(use->section), use->cutTicks.value_or(INT64_MAX));
                    arrangement.sections.push_back(std::move(*use));
                }
                if (offset > arrangement.ticks) {
                    fail(locate(*list), "the sections last " + describeLength(offset, *bars_) + ", longer than the arrangement (" +
                                            describeLength(arrangement.ticks, *bars_) + ")");
                }
            }
            arrangement.placements = readPlacements(*value, {"bars", "ticks", "sections"}, "arrangement " + inQuotes(name));
            model_.arrangementNames.push_back(name);
            model_.arrangements.emplace(name, std::move(arrangement));
        }
        // Catches an [arrangement] table with no named entries, which the missing-key check above
        // does not.
        if (model_.arrangements.empty()) fail(locate(*arrangements), "the source has no [arrangement.NAME]");
    }

    // Fails on an unknown name and offers a suggestion drawn from the names of the sections
    // already read.
    int64_t sectionTicks(const Token& name) const {
        const auto it = model_.sections.find(name.text);
        if (it == model_.sections.end()) {
            std::vector<std::string> known;
            for (const auto& entry : model_.sections) known.push_back(entry.first);
            fail(name.where, withSuggestion("no section named " + inQuotes(name.text), name.text, known));
        }
        return it->second.ticks;
    }

    // Held by reference: the tree and files must outlive the reader.
    const SourceTree& source_;
    const SourceFiles& files_;
    SongModel model_;
    std::optional<TempoMap> bars_;  // the header's bars, from once the header is read
};

}  // namespace

// Turns parseCell's message into a failure at the cell's own location, so errors in master lines
// point at the offending cell.
CellValue cellValue(const SourceTree& source, const Token& cell, const ColumnInfo& column) {
    std::string error;
    const auto value = parseCell(cell.text, column, error);
    if (!value) source.fail(cell.where, error);
    return *value;
}

// Builds a fresh reader for each call, so no state carries over between sources.
SongModel readSongModel(const SourceTree& source, const SourceFiles& files) {
    return ModelReader(source, files).read();
}
