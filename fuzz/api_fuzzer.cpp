// Fuzzes the library through its C interface: a song image from the input, opened twice (with
// the audio kept and a small checkpoint budget, and without audio and with no checkpoints but
// the start), then the same random script of renders of random lengths, seeks, mutes, passes and
// edits on both. Whatever the script, neither may crash, every answer must be in range, and the
// two must hand out the same frames, the one thing the way a song is kept may not change.
//
// Input: the image, then the script, its length byte and the byte 'Q'. An input without that
// ending (a plain image, as the seeds are) is all image, played with a short fixed script. The
// image part is mutated structure-aware (fuzz/image_mutator.h), the script as bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <variant>
#include <vector>

#include "fuzz/image_mutator.h"
#include "lantern/lantern.h"
#include "song/song_image.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr uint8_t kScriptMark = 'Q';
constexpr int64_t kReachFrames = 4 * 44100;  // seeks stay within the first 4 s (or go to the end)
constexpr int kMaxRender = 12000;
const uint8_t kDefaultScript[] = {0, 0x40, 1, 0x20, 0, 0x10, 2, 1, 1, 0, 0x30, 3, 4, 0, 0x30, 1, 0, 0x08, 0, 0x20};

struct Input {
    std::vector<uint8_t> image;
    std::vector<uint8_t> script;
};

Input split(const uint8_t* data, size_t size) {
    if (size >= 2 && data[size - 1] == kScriptMark && data[size - 2] + 2u <= size) {
        const size_t scriptSize = data[size - 2];
        const size_t imageSize = size - 2 - scriptSize;
        return {{data, data + imageSize}, {data + imageSize, data + imageSize + scriptSize}};
    }
    return {{data, data + size}, {std::begin(kDefaultScript), std::end(kDefaultScript)}};
}

class Script {
public:
    explicit Script(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    bool done() const { return at_ >= bytes_.size(); }
    uint8_t byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
    int word() { return byte() << 8 | byte(); }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

[[noreturn]] void fault() { __builtin_trap(); }

lantern_song* open(const std::vector<uint8_t>& image, int keepAudio, int64_t budget) {
    lantern_options options;
    lantern_options_init(&options);
    options.keep_audio = keepAudio;
    options.checkpoint_budget_bytes = budget;
    lantern_error error;
    lantern_song* song = lantern_open_ex(image.data(), image.size(), &options, &error);
    if ((song == nullptr) != (error.code != LANTERN_OK) || (song == nullptr && error.message[0] == '\0')) fault();
    return song;
}

void checkPosition(lantern_song* song, int64_t expectedFrame) {
    lantern_position at;
    if (lantern_get_position(song, &at) != LANTERN_OK || at.frame != expectedFrame) fault();
    if (at.tick != lantern_frame_tick(song, at.frame) || at.bar < 1 || at.beat < 1) fault();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Input input = split(data, size);
    lantern_song* kept = open(input.image, 1, 1 << 20);
    if (kept == nullptr) return 0;
    lantern_song* plain = open(input.image, 0, 0);
    if (plain == nullptr) fault();
    lantern_song* songs[] = {kept, plain};

    const int64_t length = lantern_length_frames(kept);
    const int slots = lantern_slot_count(kept);
    if (length != lantern_length_frames(plain) || slots < 1) fault();
    std::vector<int16_t> outputs[2] = {std::vector<int16_t>(2 * kMaxRender), std::vector<int16_t>(2 * kMaxRender)};
    std::vector<float> floats(2 * kMaxRender);
    int64_t position = 0;
    Script script(input.script);
    while (!script.done()) {
        const uint8_t op = script.byte();
        int64_t results[2];
        switch (op % 7) {
            case 0:
            case 1: {  // render, in 16-bit or float
                const int frames = script.word() % kMaxRender;
                for (int s = 0; s < 2; ++s) {
                    results[s] = op % 7 == 0 ? lantern_render(songs[s], outputs[s].data(), frames)
                                             : lantern_render_float(songs[s], floats.data(), frames);
                    if (op % 7 == 1 && results[s] > 0) {
                        for (int64_t i = 0; i < 2 * results[s]; ++i) outputs[s][i] = static_cast<int16_t>(floats[i] * 32768.0f);
                    }
                }
                if (results[0] != results[1] || results[0] < 0 || results[0] > frames) fault();
                if (results[0] < frames && position + results[0] != length) fault();
                if (std::memcmp(outputs[0].data(), outputs[1].data(), 4 * static_cast<size_t>(results[0])) != 0) fault();
                position += results[0];
                break;
            }
            case 2: {  // seek: near the start, to the end, or outside the song
                const int kind = script.byte() % 8;
                const int64_t reach = length < kReachFrames ? length : kReachFrames;
                const int64_t frame = kind == 0 ? length : kind == 1 ? length + 1 : kind == 2 ? -1 : script.word() * 37 % (reach + 1);
                for (int s = 0; s < 2; ++s) results[s] = lantern_seek_frame(songs[s], frame);
                const bool inside = frame >= 0 && frame <= length;
                if (results[0] != results[1] || results[0] != (inside ? LANTERN_OK : LANTERN_ERROR_RANGE)) fault();
                if (inside) position = frame;
                break;
            }
            case 3: {  // mute or unmute a slot, the Master and slots outside the song among them
                const int slot = script.byte() % (slots + 1);
                const int muted = script.byte() & 1;
                for (int s = 0; s < 2; ++s) results[s] = lantern_set_muted(songs[s], slot, muted);
                const int expected = slot == 0 ? LANTERN_ERROR_ARGUMENT : slot >= slots ? LANTERN_ERROR_RANGE : LANTERN_OK;
                if (results[0] != expected || results[1] != expected) fault();
                if (expected == LANTERN_OK && lantern_get_muted(kept, slot) != muted) fault();
                break;
            }
            case 4: {  // pass a few ticks ahead
                const int ticks = script.byte() % 9;
                for (int s = 0; s < 2; ++s) results[s] = lantern_prepare(songs[s], ticks);
                if (results[0] < 0 || results[0] > lantern_tick_count(kept)) fault();
                break;
            }
            case 5: {  // an edit that changes nothing
                for (int s = 0; s < 2; ++s) results[s] = lantern_update(songs[s], input.image.data(), input.image.size(), nullptr);
                if (results[0] != results[1] || results[0] != lantern_tick_count(kept)) fault();
                position = position < length ? position : length;
                break;
            }
            default:
                break;
        }
        checkPosition(kept, position);
        checkPosition(plain, position);
        if (lantern_memory_bytes(kept) < 0) fault();
    }
    lantern_close(kept);
    lantern_close(plain);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    FuzzRandom random(seed);
    Input input = split(data, size);
    if (random() % 2 == 0 || input.script.size() < 2) {
        // The script, as bytes.
        std::vector<uint8_t> script = input.script;
        script.resize(255);
        script.resize(LLVMFuzzerMutate(script.data(), input.script.size(), script.size()));
        input.script = script;
    } else if (auto parsed = readSongImage(input.image); std::holds_alternative<SongDescription>(parsed)) {
        // The image, one field at a time, kept valid.
        SongDescription song = std::get<SongDescription>(parsed);
        if (mutateSong(song, random)) {
            std::vector<uint8_t> image = writeSongImage(song);
            if (std::holds_alternative<SongDescription>(readSongImage(image))) input.image = std::move(image);
        }
    } else {
        const size_t imageSize = input.image.size();
        input.image.resize(imageSize + 64);
        input.image.resize(LLVMFuzzerMutate(input.image.data(), imageSize, input.image.size()));
    }
    if (input.image.size() + input.script.size() + 2 > maxSize) return size;
    std::memcpy(data, input.image.data(), input.image.size());
    std::memcpy(data + input.image.size(), input.script.data(), input.script.size());
    data[input.image.size() + input.script.size()] = static_cast<uint8_t>(input.script.size());
    data[input.image.size() + input.script.size() + 1] = kScriptMark;
    return input.image.size() + input.script.size() + 2;
}
