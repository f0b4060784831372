// The C interface: every argument checked, every failure turned into a negative code and a
// message kept with the handle. No exception leaves this file and nothing is printed.
#include "lantern/lantern.h"

#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <variant>

#include "lib/song_player.h"

// The handle behind every lantern_song pointer owns the player, and options keeps the values it
// was built with. lastError is mutable so that queries taking a const handle can still record why
// they failed.
struct lantern_song {
    std::unique_ptr<SongPlayer> player;
    PassOptions options;
    // A fixed buffer: setting a message never allocates, not even when memory has run out.
    mutable char lastError[256] = "";
};

namespace {

// Two steps are needed so the version macros expand to their values before # turns them into text;
// with one step the macro names themselves would be quoted.
#define LANTERN_STRINGIFY_(x) #x
#define LANTERN_STRINGIFY(x) LANTERN_STRINGIFY_(x)
// Built at compile time as major.minor.patch joined by dots, so lantern_version returns static
// text and allocates nothing.
constexpr const char* kVersion =
    LANTERN_STRINGIFY(LANTERN_VERSION_MAJOR) "." LANTERN_STRINGIFY(LANTERN_VERSION_MINOR) "." LANTERN_STRINGIFY(LANTERN_VERSION_PATCH);

// Returned by lantern_last_error for a NULL handle, and copied into lantern_update's error, since
// there is no handle to keep a message in.
constexpr const char* kNullHandle = "the song handle is NULL";

// A WebAssembly build without threads has no second render thread to give.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool kThreadsAvailable = false;
#else
constexpr bool kThreadsAvailable = true;
#endif

// vsnprintf cuts a long message at size and terminates it rather than overflowing; the attribute
// lets the compiler check arguments against the format.
[[gnu::format(printf, 3, 4)]] void formatInto(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
}

// Keeps the message with the handle (when there is one) and returns the code.
template <class Result = int>
[[gnu::format(printf, 3, 4)]] Result fail(const lantern_song* song, int code, const char* format, ...) {
    // With no handle the message is dropped and only the code comes back.
    if (song != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(song->lastError, sizeof song->lastError, format, arguments);
        va_end(arguments);
    }
    // Result lets one helper serve the int, int32_t and int64_t returns of the API, e.g.
    // fail<int64_t> in lantern_tick_frame.
    return static_cast<Result>(code);
}

void fillError(lantern_error* error, int code, const char* message) {
    if (error == nullptr) return;
    error->code = code;
    // The message is passed as an argument to %s so that a percent sign inside an image error or
    // exception text is copied, not read as a conversion.
    formatInto(error->message, sizeof error->message, "%s", message);
}

// Runs `body`, turning whatever it throws into a negative code and a message.
template <class Result, class Body>
Result guarded(const lantern_song* song, const char* function, Body&& body) {
    // Every exception kind ends as LANTERN_ERROR_MEMORY; only the message tells them apart, using
    // what() for standard exceptions.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail<Result>(song, LANTERN_ERROR_MEMORY, "%s: out of memory", function);
    } catch (const std::system_error& e) {
        // The second render thread could not start.
        return fail<Result>(song, LANTERN_ERROR_MEMORY, "%s: %s", function, e.what());
    } catch (const std::exception& e) {
        return fail<Result>(song, LANTERN_ERROR_MEMORY, "%s: %s", function, e.what());
    } catch (...) {
        return fail<Result>(song, LANTERN_ERROR_MEMORY, "%s: unexpected failure", function);
    }
}

// The kind names, for every type byte, kept for the process's life.
const char* kindNameText(MachineType type) {
    // A function-local static is built once even with concurrent callers; if building it throws,
    // the next call tries again. The strings are never freed, so returned pointers stay valid.
    static const std::array<std::string, 256> names = [] {
        std::array<std::string, 256> all;
        for (size_t type = 0; type < all.size(); ++type) all[type] = kindName(static_cast<MachineType>(type));
        return all;
    }();
    // The uint8_t cast keeps the index in 0..255, inside the table.
    return names[static_cast<uint8_t>(type)].c_str();
}

// Callers check song for NULL first; slot 0, the Master, counts as valid here.
bool validSlot(const lantern_song* song, int slot) { return slot >= 0 && slot < song->player->pass().slotCount(); }

// A song image read and its engine started, or why not.
struct Loaded {
    SongDescription song;
    std::unique_ptr<Engine> engine;
};

std::variant<Loaded, ImageError> load(const void* image, size_t size) {
    // An empty image may come as NULL; the validator says what is missing.
    const auto* bytes = static_cast<const uint8_t*>(image);
    // With NULL the size is ignored and the span is empty; callers have already refused NULL with
    // a nonzero size.
    auto read = readSongImage(bytes != nullptr ? std::span<const uint8_t>(bytes, size) : std::span<const uint8_t>());
    if (auto* error = std::get_if<ImageError>(&read)) return std::move(*error);
    Loaded loaded{std::move(std::get<SongDescription>(read)), nullptr};
    // load does not catch what startEngine throws, so each caller runs it inside its own try.
    loaded.engine = startEngine(loaded.song);
    return loaded;
}

// Checks options; nullptr when they are good, else what is wrong.
const char* optionsProblem(const lantern_options& options, int& code) {
    // The code starts as an argument error and only the last check changes it, so threads 3 is an
    // argument error even in a build without threads.
    code = LANTERN_ERROR_ARGUMENT;
    if (options.threads != 1 && options.threads != 2) return "options->threads must be 1 or 2";
    if (options.checkpoint_budget_bytes < 0) return "options->checkpoint_budget_bytes must not be negative";
    if (options.keep_audio != 0 && options.keep_audio != 1) return "options->keep_audio must be 0 or 1";
    if (options.threads == 2 && !kThreadsAvailable) {
        code = LANTERN_ERROR_UNSUPPORTED;
        return "options->threads 2: this build cannot start threads";
    }
    return nullptr;
}

// Shared by the int16_t and float entry points. A NULL handle gets the bare code, as there is
// nowhere to keep a message.
template <class Sample>
int32_t renderInto(lantern_song* song, Sample* out, int32_t frames, const char* function) {
    if (song == nullptr) return LANTERN_ERROR_ARGUMENT;
    if (out == nullptr) return fail(song, LANTERN_ERROR_ARGUMENT, "%s: interleaved_stereo is NULL", function);
    if (frames < 0) return fail(song, LANTERN_ERROR_ARGUMENT, "%s: frames is %" PRId32 " (must be 0 or more)", function, frames);
    return guarded<int32_t>(song, function, [&] { return song->player->render(out, frames); });
}

}  // namespace

extern "C" {

const char* lantern_version(void) { return kVersion; }

void lantern_options_init(lantern_options* options) {
    if (options == nullptr) return;
    options->threads = 1;
    options->checkpoint_budget_bytes = LANTERN_DEFAULT_CHECKPOINT_BUDGET;
    options->keep_audio = 1;
}

lantern_song* lantern_open(const void* image, size_t size, lantern_error* error) {
    return lantern_open_ex(image, size, nullptr, error);
}

lantern_song* lantern_open_ex(const void* image, size_t size, const lantern_options* options, lantern_error* error) {
    lantern_options chosen;
    lantern_options_init(&chosen);
    // A given struct replaces the defaults whole, so a caller filling only some fields should call
    // lantern_options_init on it first.
    if (options != nullptr) chosen = *options;
    int code = LANTERN_OK;
    // NULL with size 0 passes here and reaches load as an empty span.
    if (image == nullptr && size > 0) {
        fillError(error, LANTERN_ERROR_ARGUMENT, "lantern_open: image is NULL");
        return nullptr;
    }
    if (const char* problem = optionsProblem(chosen, code)) {
        char message[256];
        formatInto(message, sizeof message, "lantern_open: %s", problem);
        fillError(error, code, message);
        return nullptr;
    }
    try {
        auto loaded = load(image, size);
        if (auto* bad = std::get_if<ImageError>(&loaded)) {
            fillError(error, LANTERN_ERROR_IMAGE, bad->describe().c_str());
            return nullptr;
        }
        // Held in a unique_ptr so a throw while building the player frees the handle; release
        // passes ownership to the caller, who frees it with lantern_close.
        auto song = std::make_unique<lantern_song>();
        song->options.threads = chosen.threads;
        // Clamped where size_t is narrower: with a 32-bit size_t, 5000000000 bytes becomes
        // SIZE_MAX instead of wrapping to a smaller number.
        song->options.checkpointBudget = static_cast<uint64_t>(chosen.checkpoint_budget_bytes) > std::numeric_limits<size_t>::max()
                                             ? std::numeric_limits<size_t>::max()
                                             : static_cast<size_t>(chosen.checkpoint_budget_bytes);
        song->options.keepAudio = chosen.keep_audio != 0;
        Loaded& version = std::get<Loaded>(loaded);
        song->player = std::make_unique<SongPlayer>(std::move(version.song), std::move(version.engine), song->options);
        if (error != nullptr) fillError(error, LANTERN_OK, "");
        return song.release();
    } catch (const std::bad_alloc&) {
        fillError(error, LANTERN_ERROR_MEMORY, "lantern_open: out of memory");
    } catch (const std::exception& e) {
        char message[256];
        formatInto(message, sizeof message, "lantern_open: %s", e.what());
        fillError(error, LANTERN_ERROR_MEMORY, message);
    } catch (...) {
        fillError(error, LANTERN_ERROR_MEMORY, "lantern_open: unexpected failure");
    }
    return nullptr;
}

// Deleting the handle destroys the player with it; NULL does nothing.
void lantern_close(lantern_song* song) { delete song; }

const char* lantern_last_error(const lantern_song* song) { return song == nullptr ? kNullHandle : song->lastError; }

int64_t lantern_length_frames(const lantern_song* song) {
    // Errors and lengths share the return; a negative value is a code.
    if (song == nullptr) return LANTERN_ERROR_ARGUMENT;
    return song->player->lengthFrames();
}

int32_t lantern_tick_count(const lantern_song* song) {
    if (song == nullptr) return LANTERN_ERROR_ARGUMENT;
    return song->player->pass().tickCount();
}

int64_t lantern_tick_frame(const lantern_song* song, int32_t tick) {
    if (song == nullptr) return LANTERN_ERROR_ARGUMENT;
    const int ticks = song->player->pass().tickCount();
    // tick may equal the tick count, the song's end.
    if (tick < 0 || tick > ticks) {
        return fail<int64_t>(song, LANTERN_ERROR_RANGE, "lantern_tick_frame: tick %" PRId32 " is outside the song (0 .. %d)", tick, ticks);
    }
    return song->player->pass().tempo().tickStartFrame(tick);
}

int32_t lantern_frame_tick(const lantern_song* song, int64_t frame) {
    if (song == nullptr) return LANTERN_ERROR_ARGUMENT;
    const int64_t length = song->player->lengthFrames();
    if (frame < 0 || frame > length) {
        return fail<int32_t>(song, LANTERN_ERROR_RANGE, "lantern_frame_tick: frame %" PRId64 " is outside the song (0 .. %" PRId64 ")",
                             frame, length);
    }
    // The end frame maps straight to the tick count, the same end tick that lantern_tick_frame
    // accepts.
    if (frame == length) return song->player->pass().tickCount();
    return static_cast<int32_t>(song->player->pass().tempo().tickAtFrame(frame));
}

int32_t lantern_render(lantern_song* song, int16_t* interleaved_stereo, int32_t frames) {
    return renderInto(song, interleaved_stereo, frames, "lantern_render");
}

int32_t lantern_render_float(lantern_song* song, float* interleaved_stereo, int32_t frames) {
    return renderInto(song, interleaved_stereo, frames, "lantern_render_float");
}

int lantern_seek_frame(lantern_song* song, int64_t frame) {
    if (song == nullptr) return LANTERN_ERROR_ARGUMENT;
    const int64_t length = song->player->lengthFrames();
    // The range is checked outside guarded so an out-of-range frame reports LANTERN_ERROR_RANGE,
    // not the memory code.
    if (frame < 0 || frame > length) {
        return fail(song, LANTERN_ERROR_RANGE, "lantern_seek_frame: frame %" PRId64 " is outside the song (0 .. %" PRId64 ")", frame,
                    length);
    }
    return guarded<int>(song, "lantern_seek_frame", [&] {
        song->player->seek(frame);
        return LANTERN_OK;
    });
}

int lantern_get_position(const lantern_song* song, lantern_position* position) {
    if (song == nullptr) return LANTERN_ERROR_ARGUMENT;
    if (position == nullptr) return fail(song, LANTERN_ERROR_ARGUMENT, "lantern_get_position: position is NULL");
    const SongPosition at = song->player->position();
    position->frame = at.frame;
    position->tick = at.tick;
    position->bar = static_cast<int32_t>(at.bar);
    position->beat = at.beat;
    // Seconds come from the frame: frame 2 × LANTERN_FRAME_RATE gives 2.0.
    position->seconds = static_cast<double>(at.frame) / LANTERN_FRAME_RATE;
    position->bpm = at.bpm;
    position->tpb = at.tpb;
    return LANTERN_OK;
}

int lantern_set_muted(lantern_song* song, int slot, int muted) {
    if (song == nullptr) return LANTERN_ERROR_ARGUMENT;
    // Slot 0 is refused before the range check, so it gets its own message; lantern_get_muted
    // still accepts slot 0.
    if (slot == 0) return fail(song, LANTERN_ERROR_ARGUMENT, "lantern_set_muted: the Master (slot 0) has no sends to mute");
    if (!validSlot(song, slot)) {
        return fail(song, LANTERN_ERROR_RANGE, "lantern_set_muted: slot %d is outside the song (1 .. %d)", slot,
                    song->player->pass().slotCount() - 1);
    }
    song->player->setMuted(slot, muted != 0);
    return LANTERN_OK;
}

int lantern_get_muted(const lantern_song* song, int slot) {
    if (song == nullptr) return LANTERN_ERROR_ARGUMENT;
    if (!validSlot(song, slot)) {
        return fail(song, LANTERN_ERROR_RANGE, "lantern_get_muted: slot %d is outside the song (0 .. %d)", slot,
                    song->player->pass().slotCount() - 1);
    }
    return song->player->muted(slot) ? 1 : 0;
}

int32_t lantern_slot_count(const lantern_song* song) {
    if (song == nullptr) return LANTERN_ERROR_ARGUMENT;
    return song->player->pass().slotCount();
}

const char* lantern_slot_kind(const lantern_song* song, int slot) {
    if (song == nullptr) return nullptr;
    if (!validSlot(song, slot)) {
        fail(song, LANTERN_ERROR_RANGE, "lantern_slot_kind: slot %d is outside the song (0 .. %d)", slot,
             song->player->pass().slotCount() - 1);
        // Failures return NULL, with the reason in lantern_last_error.
        return nullptr;
    }
    // kindNameText can throw bad_alloc while its table is first built; the catch keeps the
    // exception from crossing the C boundary.
    try {
        return kindNameText(song->player->pass().song().machineTypes[static_cast<size_t>(slot)]);
    } catch (...) {
        fail(song, LANTERN_ERROR_MEMORY, "lantern_slot_kind: out of memory");
        return nullptr;
    }
}

int32_t lantern_prepare(lantern_song* song, int32_t max_ticks) {
    if (song == nullptr) return LANTERN_ERROR_ARGUMENT;
    if (max_ticks < 0) return fail(song, LANTERN_ERROR_ARGUMENT, "lantern_prepare: max_ticks is %" PRId32 " (must be 0 or more)", max_ticks);
    return guarded<int32_t>(song, "lantern_prepare", [&] { return song->player->prepare(max_ticks); });
}

int32_t lantern_update(lantern_song* song, const void* image, size_t size, lantern_error* error) {
    if (song == nullptr) {
        fillError(error, LANTERN_ERROR_ARGUMENT, kNullHandle);
        return LANTERN_ERROR_ARGUMENT;
    }
    if (image == nullptr && size > 0) {
        fillError(error, LANTERN_ERROR_ARGUMENT, "lantern_update: image is NULL");
        // A NULL image with data is reported both in error and with the handle.
        return fail(song, LANTERN_ERROR_ARGUMENT, "lantern_update: image is NULL");
    }
    // The explicit return type makes both branches agree, since fail defaults to int.
    const int32_t result = guarded<int32_t>(song, "lantern_update", [&]() -> int32_t {
        auto loaded = load(image, size);
        if (auto* bad = std::get_if<ImageError>(&loaded)) {
            // The player is not touched when the image fails to read, so it keeps its current
            // version; only the message is recorded.
            return fail(song, LANTERN_ERROR_IMAGE, "%s", bad->describe().c_str());
        }
        Loaded& version = std::get<Loaded>(loaded);
        return song->player->update(std::move(version.song), std::move(version.engine));
    });
    // The error struct mirrors the result: cleared on success, a copy of the handle's message on
    // failure.
    fillError(error, result < 0 ? result : LANTERN_OK, result < 0 ? song->lastError : "");
    return result;
}

int64_t lantern_memory_bytes(const lantern_song* song) {
    if (song == nullptr) return LANTERN_ERROR_ARGUMENT;
    return static_cast<int64_t>(song->player->pass().memoryBytes());
}

}  // extern "C"
