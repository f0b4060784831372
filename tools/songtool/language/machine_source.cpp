// One [[machine]] table of a song source: its kind, tracks, starting parameters, rows, window
// and samples (WAV files encoded here, or GSM data taken as it stands).
#include <algorithm>
#include <set>
#include <variant>

#include "song/machine_kinds.h"
#include "tools/songtool/language/parameter_names.h"
#include "tools/songtool/language/sample_encoding.h"
#include "tools/songtool/language/song_model.h"
#include "tools/songtool/language/windows.h"

namespace {

using Value = SourceTree::Value;

// Reads one sampler's samples array into records. The byte total and the list of opened paths are
// references shared with the caller, so the total keeps growing across all the machines of a song.
class SampleReader {
public:
    // Holds only references, so the tree, the file access, the total and the path list must
    // outlive the reader; readMachine uses it as a temporary.
    SampleReader(const SourceTree& source, const SourceFiles& files, size_t& sampleBytes, std::vector<std::string>& opened)
        : source_(source), files_(files), sampleBytes_(sampleBytes), opened_(opened) {}

    // Each entry is either a WAV path or a table. A table gives a slot and exactly one of wav or
    // gsm. The slot defaults to the entry's position, so ["a.wav", {slot = 0, wav = "b.wav"}] puts
    // both in slot 0 and fails as filled twice.
    std::vector<SampleRecord> read(const Value& value) {
        const toml::array& entries = source_.array(value, "samples");
        // Checked before any file is opened, so an oversized list costs no reads.
        if (entries.size() > kMaxSamples) source_.fail(source_.locate(value), "at most 10 samples (slots 0 to 9)");
        std::vector<SampleRecord> records;
        std::set<int> used;
        for (size_t index = 0; index < entries.size(); ++index) {
            const Value& entry = entries[index];
            int slot = static_cast<int>(index);
            std::string wavPath;
            // Error locations for a WAV point at its path value: the entry itself for a plain
            // string, the wav value for a table.
            const Value* pathValue = &entry;
            SampleRecord record;
            if (entry.is_string()) {
                wavPath = entry.as_string().str;
            } else if (entry.is_table()) {
                source_.checkKeys(entry, {"slot", "wav", "gsm", "decodedSize", "format"}, "sample key");
                if (const Value* s = SourceTree::find(entry, "slot")) slot = static_cast<int>(source_.integer(*s, 0, kMaxSamples - 1, "slot"));
                const Value* wav = SourceTree::find(entry, "wav");
                const Value* gsm = SourceTree::find(entry, "gsm");
                // Both keys or neither fail alike.
                if ((wav == nullptr) == (gsm == nullptr)) source_.fail(source_.locate(entry), "a sample gives either wav or gsm");
                if (wav != nullptr) {
                    wavPath = source_.string(*wav, "wav");
                    pathValue = wav;
                } else {
                    // GSM data is taken as written, with no encoding; readRaw checks its declared
                    // size against the data.
                    record = readRaw(entry, *gsm);
                }
            } else {
                source_.fail(source_.locate(entry), "a sample is a WAV file name or a table { slot, wav } or { slot, gsm, decodedSize, format }");
            }
            // The duplicate check comes after any slot override and before this entry's file is
            // read.
            if (!used.insert(slot).second) source_.fail(source_.locate(entry), "sample slot " + std::to_string(slot) + " is filled twice");
            // A WAV path from a plain string or a wav key is read, checked and encoded here; the
            // gsm branch has already filled the record.
            if (!wavPath.empty() || entry.is_string()) {
                const std::vector<uint8_t> bytes = readFile(wavPath, source_.locate(*pathValue));
                auto pcm = parseSampleWav(bytes);
                if (auto* problem = std::get_if<std::string>(&pcm)) source_.fail(source_.locate(*pathValue), "sample " + wavPath + ": " + *problem);
                record = encodeGsmSample(std::get<std::vector<int16_t>>(pcm), static_cast<uint8_t>(slot));
            }
            // readRaw never sets the slot, so it is set here for every record, whichever branch
            // filled it.
            record.slot = static_cast<uint8_t>(slot);
            // The check follows each addition, so the failure is located at the entry that crosses
            // the limit, even in a later machine.
            sampleBytes_ += record.data.size();
            if (sampleBytes_ > kMaxImageBytes) source_.fail(source_.locate(entry), "the samples add up to more than 256 MiB");
            records.push_back(std::move(record));
        }
        return records;
    }

private:
    // The bytes of a file that the source names, as `path`.
    std::vector<uint8_t> readFile(const std::string& path, const SourceLocation& at) const {
        // The resolved path is recorded before the read, so it is already in the list when the
        // read fails.
        opened_.push_back(files_.resolve(path));
        // files_.read may be empty, as where no files can be read; then any sample fails here.
        if (!files_.read) source_.fail(at, "sample " + path + ": no files can be read here");
        auto bytes = files_.read(opened_.back());
        if (auto* problem = std::get_if<std::string>(&bytes)) source_.fail(at, "sample " + path + ": " + *problem);
        std::vector<uint8_t>& data = std::get<std::vector<uint8_t>>(bytes);
        // The size limit applies to the raw file, for GSM data and WAV files alike.
        if (data.size() > kMaxSampleFileBytes) source_.fail(at, "sample " + path + ": larger than 64 MiB");
        return std::move(data);
    }

    // Builds a record from raw GSM bytes plus a declared decodedSize and an eight-number format.
    // The format numbers are only range-checked and are stored as written.
    SampleRecord readRaw(const Value& entry, const Value& gsm) const {
        SampleRecord record;
        const std::string& path = source_.string(gsm, "gsm");
        record.data = readFile(path, source_.locate(gsm));
        const Value* decoded = SourceTree::find(entry, "decodedSize");
        const Value* format = SourceTree::find(entry, "format");
        // Both keys are required even though checkKeys allows either to be left out.
        if (decoded == nullptr || format == nullptr) source_.fail(source_.locate(entry), "a gsm sample needs decodedSize and format");
        record.decodedSize = static_cast<uint32_t>(source_.integer(*decoded, 0, UINT32_MAX, "decodedSize"));
        const toml::array& fields = source_.array(*format, "format");
        // The eight numbers are positional, in the order the message lists.
        if (fields.size() != 8) {
            source_.fail(source_.locate(*format), "format has 8 numbers: tag, channels, rate, bytes per second, block align, bits, extra size, samples per block");
        }
        CodecFormat& f = record.codecFormat;
        f.formatTag = static_cast<uint16_t>(source_.integer(fields[0], 0, 65535, "the format tag"));
        f.channels = static_cast<uint16_t>(source_.integer(fields[1], 0, 65535, "channels"));
        f.samplesPerSecond = static_cast<uint32_t>(source_.integer(fields[2], 0, UINT32_MAX, "the rate"));
        f.averageBytesPerSecond = static_cast<uint32_t>(source_.integer(fields[3], 0, UINT32_MAX, "bytes per second"));
        f.blockAlign = static_cast<uint16_t>(source_.integer(fields[4], 0, 65535, "block align"));
        f.bitsPerSample = static_cast<uint16_t>(source_.integer(fields[5], 0, 65535, "bits per sample"));
        f.extraSize = static_cast<uint16_t>(source_.integer(fields[6], 0, 65535, "the extra size"));
        f.samplesPerBlock = static_cast<uint16_t>(source_.integer(fields[7], 0, 65535, "samples per block"));
        // The reader refuses more decoded bytes than the blocks can hold.
        const uint64_t blocks = (static_cast<uint64_t>(record.data.size()) + 64) / 65;
        // Blocks are 65 bytes rounded up, each good for 640 decoded bytes. For example, 130 bytes
        // give (130 + 64) / 65 = 2 blocks, so at most 1280 bytes; 131 bytes give 3 blocks and
        // 1920.
        if (record.decodedSize > blocks * 640) {
            source_.fail(source_.locate(*decoded), "decodedSize " + std::to_string(record.decodedSize) + " is more than " +
                                                       std::to_string(record.data.size()) + " compressed bytes can hold");
        }
        return record;
    }

    const SourceTree& source_;
    const SourceFiles& files_;
    size_t& sampleBytes_;
    std::vector<std::string>& opened_;
};

}  // namespace

// Reads one [[machine]] table. `names` gathers the names across calls for the duplicate check.
// `files` and `sampleBytes` pass through to SampleReader. The steps run in order: keys, name,
// kind, tracks, the keys that need a block, then each optional key.
MachineSource readMachine(const SourceTree& source, const Value& entry, std::vector<std::string>& names,
                          const SourceFiles& files, size_t& sampleBytes) {
    source.checkKeys(entry, {"name", "kind", "tracks", "params", "window", "release", "rows", "samples", "transpose"},
                     "machine key");
    MachineSource machine;
    // This first points at the whole table, for the missing-name error, and moves to the name
    // value once the name is known.
    machine.where = source.locate(entry);
    const Value* name = SourceTree::find(entry, "name");
    if (name == nullptr) source.fail(machine.where, "a machine needs a name");
    machine.name = source.string(*name, "name");
    if (!isIdentifier(machine.name)) {
        source.fail(source.locate(*name), inQuotes(machine.name) + " is not a name (letters, digits and _, not starting with a digit)");
    }
    // "Master" is refused even though it is a valid identifier.
    if (machine.name == "Master") source.fail(source.locate(*name), "\"Master\" is slot 0 and is not listed as a machine");
    if (std::find(names.begin(), names.end(), machine.name) != names.end()) {
        source.fail(source.locate(*name), "machine " + inQuotes(machine.name) + " is defined twice");
    }
    // The name is recorded before the rest is checked.
    names.push_back(machine.name);
    machine.where = source.locate(*name);

    const Value* kind = SourceTree::find(entry, "kind");
    if (kind == nullptr) source.fail(machine.where, "machine " + inQuotes(machine.name) + " needs a kind");
    if (kind->is_integer()) {
        // A number in 1..255 is taken without checking it against the known kinds, so the layout
        // below may be null.
        machine.type = static_cast<MachineType>(source.integer(*kind, 1, 255, "kind"));
    } else {
        const std::string& written = source.string(*kind, "kind");
        const std::optional<MachineType> named = machineTypeByName(written);
        if (!named || *named == MachineType::Master) {
            std::vector<std::string> kinds;
            // Every layout name, Master included, is offered as a suggestion.
            for (const MachineLayout& layout : kMachineLayouts) kinds.emplace_back(layout.name);
            source.fail(source.locate(*kind), withSuggestion("unknown machine kind " + inQuotes(written), written, kinds));
        }
        machine.type = *named;
    }
    const bool hasBlock = hasMachineBlock(machine.type);
    const MachineLayout* layout = machineLayout(machine.type);
    // Tracks is read before params, because parameter names with track numbers depend on it. The
    // limit is kMaxTracks only for a known kind that takes tracks; otherwise it is 255.
    if (const Value* tracks = SourceTree::find(entry, "tracks")) {
        const bool takesTracks = layout != nullptr && layout->takesTracks;
        machine.tracks = static_cast<int>(source.integer(*tracks, 0, takesTracks ? kMaxTracks : 255, "tracks"));
    }
    // Tracks and transpose are not in this list, so they are accepted for kinds without a block.
    for (const char* key : {"params", "window", "release", "rows", "samples"}) {
        if (const Value* v = SourceTree::find(entry, key); v != nullptr && !hasBlock) {
            source.fail(source.locate(*v), "a slot of kind " + kindName(machine.type) + " has no parameters or rows; " + key + " does not apply");
        }
    }

    if (const Value* params = SourceTree::find(entry, "params")) {
        source.table(*params, "params");
        for (const auto& [key, value] : source.sortedEntries(*params)) {
            // Resolution uses the track count read above, so a name like note3 is refused when
            // fewer than three tracks are given.
            const auto byte = resolveColumn(machine.type, machine.tracks, key);
            if (!byte) {
                source.fail(source.keyLocation(key, *value),
                            withSuggestion("unknown parameter " + inQuotes(key) + " for " + kindName(machine.type), key,
                                           columnNames(machine.type, machine.tracks)));
            }
            // 255 is "no change" except in the sampler's bytes, which are copied as they stand.
            const int largest = columnInfo(machine.type, *byte).role == ColumnRole::Parameter ? 254 : 255;
            machine.params.emplace_back(*byte, static_cast<uint8_t>(source.integer(*value, 0, largest, key)));
        }
    }
    if (const Value* rows = SourceTree::find(entry, "rows")) {
        // Only the exact string "song" is accepted. Any other string fails, as does a float.
        if (rows->is_string() && rows->as_string().str == "song") {
            machine.rowsMode = MachineSource::Rows::Song;
        } else if (rows->is_integer()) {
            machine.rowsMode = MachineSource::Rows::Fixed;
            machine.fixedRows = static_cast<int>(source.integer(*rows, 0, kMaxRow, "rows"));
        } else {
            source.fail(source.locate(*rows), "rows must be \"song\" or a number of rows 0..65535");
        }
    }
    if (const Value* window = SourceTree::find(entry, "window")) {
        if (window->is_string() && window->as_string().str == "auto") {
            machine.windowMode = MachineSource::Window::Auto;
        } else if (window->is_string() && window->as_string().str == "all") {
            machine.windowMode = MachineSource::Window::All;
        } else if (window->is_array() && window->as_array().size() == 2) {
            machine.windowMode = MachineSource::Window::Fixed;
            machine.windowFirst = static_cast<int>(source.integer(window->as_array()[0], 0, kMaxRow, "the window's first tick"));
            machine.windowLast = static_cast<int>(source.integer(window->as_array()[1], 0, kMaxRow, "the window's last tick"));
        } else {
            source.fail(source.locate(*window), "window must be \"auto\", \"all\" or [FIRST, LAST] in ticks");
        }
    }
    if (const Value* release = SourceTree::find(entry, "release")) {
        machine.releaseTicks = static_cast<int>(source.integer(*release, 0, kMaxRow, "release"));
    }
    if (const Value* transpose = SourceTree::find(entry, "transpose")) {
        if (!transpose->is_boolean()) source.fail(source.locate(*transpose), "transpose must be true or false");
        machine.transpose = transpose->as_boolean();
    }
    if (const Value* samples = SourceTree::find(entry, "samples")) {
        // This is reached only for kinds with a block; of those, only the sampler may carry
        // samples.
        if (machine.type != MachineType::Sampler) {
            source.fail(source.locate(*samples), "only a qrb_sampler carries samples");
        }
        // The reader appends each resolved path to the machine's own sampleFiles.
        machine.samples = SampleReader(source, files, sampleBytes, machine.sampleFiles).read(*samples);
    }
    return machine;
}
