// The song source compiler for pages and Workers: songtool's own compiler (language/) behind a
// few C functions. The sample files a source names are handed in beforehand, as bytes; a
// compile answers a JSON text of what the page shows (title, machines, graph, sections,
// warnings, or the error with its place) and, when it succeeds, the song image.
#include <cstdint>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "song/machine_kinds.h"
#include "song/song_image.h"
#include "song/tempo_map.h"
#include "tools/songtool/language/song_source.h"

namespace {

// The files given, by the name they were given under.
std::map<std::string, std::vector<uint8_t>>& givenFiles() {
    static std::map<std::string, std::vector<uint8_t>> files;
    return files;
}

std::string lastResult;
std::vector<uint8_t> lastImage;

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path as the source names it, found among the files given: by the whole path, or else by
// its last part (a file dialog gives names without folders).
FileReader givenFileReader() {
    return [](const std::string& path) -> std::variant<std::vector<uint8_t>, std::string> {
        const auto& files = givenFiles();
        if (const auto it = files.find(path); it != files.end()) return it->second;
        if (const auto it = files.find(baseName(path)); it != files.end()) return it->second;
        return std::string("no such file among the files given (open it with the source)");
    };
}

void appendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (const unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

class JsonObject {
public:
    explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
    ~JsonObject() { out_ += '}'; }
    std::string& key(const char* name) {
        if (!first_) out_ += ',';
        first_ = false;
        appendJsonString(out_, name);
        out_ += ':';
        return out_;
    }
    void field(const char* name, const std::string& value) { appendJsonString(key(name), value); }
    void field(const char* name, int64_t value) { key(name) += std::to_string(value); }
    void field(const char* name, bool value) { key(name) += value ? "true" : "false"; }

private:
    std::string& out_;
    bool first_ = true;
};

template <class List, class Write>
void appendArray(std::string& out, const List& items, Write write) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        write(item);
    }
    out += ']';
}

std::string errorJson(const SourceError& error) {
    std::string out;
    {
        JsonObject json(out);
        json.field("ok", false);
        json.field("file", error.where.file);
        json.field("line", int64_t{error.where.line});
        json.field("column", int64_t{error.where.column});
        json.field("message", error.message);
        json.field("text", error.describe());
    }
    return out;
}

std::string songJson(const CompiledSong& compiled, size_t imageBytes) {
    const SongDescription& song = compiled.song;
    const TempoMap tempo(song, compiled.beatsPerBar);
    std::string out;
    {
        JsonObject json(out);
        json.field("ok", true);
        json.field("title", compiled.title);
        json.field("arrangement", compiled.arrangement);
        appendArray(json.key("arrangements"), compiled.arrangements, [&](const std::string& name) { appendJsonString(out, name); });
        json.field("bpm", int64_t{song.bpm});
        json.field("tpb", int64_t{song.tpb});
        json.field("beatsPerBar", int64_t{compiled.beatsPerBar});
        json.field("ticksPerBar", tempo.ticksPerBar());
        json.field("tickCount", int64_t{song.tickCount});
        json.field("frames", tempo.songFrames());
        json.field("imageBytes", static_cast<int64_t>(imageBytes));
        json.key("machines") += '[';
        for (int slot = 0; slot < song.machineCount(); ++slot) {
            if (slot > 0) out += ',';
            JsonObject machine(out);
            const MachineType type = song.machineTypes[static_cast<size_t>(slot)];
            machine.field("slot", int64_t{slot});
            machine.field("name", compiled.machineNames[static_cast<size_t>(slot)]);
            machine.field("kind", kindName(type));
            machine.field("playsNotes", playsNotes(type));
        }
        out += ']';
        appendArray(json.key("connections"), song.connections, [&](const Connection& c) {
            JsonObject connection(out);
            connection.field("source", int64_t{c.source});
            connection.field("target", int64_t{c.target});
            connection.field("amount", int64_t{c.amount});
        });
        appendArray(json.key("sections"), compiled.sections, [&](const SectionSpan& section) {
            JsonObject span(out);
            span.field("name", section.name);
            span.field("startTick", section.startTick);
            span.field("ticks", section.ticks);
        });
        appendArray(json.key("warnings"), compiled.warnings, [&](const std::string& warning) { appendJsonString(out, warning); });
        appendArray(json.key("sampleFiles"), compiled.sampleFiles, [&](const std::string& file) { appendJsonString(out, file); });
    }
    return out;
}

}  // namespace

extern "C" {

// Keeps a copy of a file's bytes under `name`, for the sources compiled from now on. 0, or -1
// when there is no memory for it.
__attribute__((used)) int compiler_add_file(const char* name, const uint8_t* bytes, size_t size) {
    try {
        givenFiles()[name] = std::vector<uint8_t>(bytes, bytes + size);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

__attribute__((used)) void compiler_clear_files() { givenFiles().clear(); }

// Compiles `size` bytes of source text named `fileName` (as messages name it) for the
// arrangement `arrangement` ("" when the source has one). 1 when it compiled, 0 when the
// source has an error, -1 when memory ran out; compiler_result gives the JSON either way.
__attribute__((used)) int compiler_compile(const char* text, size_t size, const char* fileName, const char* arrangement) {
    lastImage.clear();
    lastImage.shrink_to_fit();
    lastResult.clear();
    try {
        auto result = compileSongText(std::string_view(text, size), fileName, SourceFiles{"", givenFileReader()}, arrangement);
        if (const auto* error = std::get_if<SourceError>(&result)) {
            lastResult = errorJson(*error);
            return 0;
        }
        const CompiledSong& compiled = std::get<CompiledSong>(result);
        lastImage = writeSongImage(compiled.song);
        lastResult = songJson(compiled, lastImage.size());
        return 1;
    } catch (const std::bad_alloc&) {
        lastImage.clear();
        lastImage.shrink_to_fit();
        lastResult = errorJson(SourceError{{fileName, 0, 0}, "out of memory while compiling (the source or its samples are too large)"});
        return -1;
    }
}

__attribute__((used)) const char* compiler_result() { return lastResult.c_str(); }
__attribute__((used)) const uint8_t* compiler_image() { return lastImage.data(); }
__attribute__((used)) size_t compiler_image_size() { return lastImage.size(); }

}  // extern "C"
