// Every bad argument gives its negative code and a message, and no crash; bad images give no
// handle and the validator's own message; a failed edit leaves the song as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <variant>

#include "lib_support.h"
#include "song/song_image.h"
#include "support/files.h"

namespace {

TEST(LibraryErrors, ANullHandleIsRefusedEverywhere) {
    int16_t pcm[2];
    float values[2];
    lantern_position position{};
    lantern_error error{};
    const uint8_t byte = 0;
    // Each integer-returning call here refuses a null song with LANTERN_ERROR_ARGUMENT;
    // lantern_slot_kind signals it with nullptr instead.
    EXPECT_EQ(lantern_length_frames(nullptr), LANTERN_ERROR_ARGUMENT);
    EXPECT_EQ(lantern_tick_count(nullptr), LANTERN_ERROR_ARGUMENT);
    EXPECT_EQ(lantern_tick_frame(nullptr, 0), LANTERN_ERROR_ARGUMENT);
    EXPECT_EQ(lantern_frame_tick(nullptr, 0), LANTERN_ERROR_ARGUMENT);
    EXPECT_EQ(lantern_render(nullptr, pcm, 1), LANTERN_ERROR_ARGUMENT);
    EXPECT_EQ(lantern_render_float(nullptr, values, 1), LANTERN_ERROR_ARGUMENT);
    EXPECT_EQ(lantern_seek_frame(nullptr, 0), LANTERN_ERROR_ARGUMENT);
    EXPECT_EQ(lantern_get_position(nullptr, &position), LANTERN_ERROR_ARGUMENT);
    EXPECT_EQ(lantern_set_muted(nullptr, 1, 1), LANTERN_ERROR_ARGUMENT);
    EXPECT_EQ(lantern_get_muted(nullptr, 1), LANTERN_ERROR_ARGUMENT);
    EXPECT_EQ(lantern_slot_count(nullptr), LANTERN_ERROR_ARGUMENT);
    EXPECT_EQ(lantern_slot_kind(nullptr, 0), nullptr);
    EXPECT_EQ(lantern_prepare(nullptr, 1), LANTERN_ERROR_ARGUMENT);
    EXPECT_EQ(lantern_memory_bytes(nullptr), LANTERN_ERROR_ARGUMENT);
    // lantern_update also fills the caller's lantern_error, whose message must be non-empty.
    EXPECT_EQ(lantern_update(nullptr, &byte, 1, &error), LANTERN_ERROR_ARGUMENT);
    EXPECT_EQ(error.code, LANTERN_ERROR_ARGUMENT);
    EXPECT_STRNE(error.message, "");
    // With no song, lantern_last_error still returns a non-empty message.
    EXPECT_STRNE(lantern_last_error(nullptr), "");
    // close and options_init accept null; reaching the version check shows neither crashed.
    lantern_close(nullptr);
    lantern_options_init(nullptr);
    EXPECT_STREQ(lantern_version(), "1.0.0");
}

TEST(LibraryErrors, BadArgumentsGiveTheirCodeAndNameTheFunction) {
    const Song owned = openPiece(Piece::Compo);
    ASSERT_TRUE(owned);
    lantern_song* song = owned.get();
    // length, ticks and slots are read first so the range cases can sit just past each edge.
    const int64_t length = lantern_length_frames(song);
    const int32_t ticks = lantern_tick_count(song);
    const int slots = lantern_slot_count(song);
    int16_t pcm[2];
    float values[2];
    struct Case {
        const char* function;
        std::function<int64_t()> call;
        int64_t code;
    };
    // Valid ranges are 0 to length for frames, 0 to ticks for ticks and 0 to slots − 1 for slots;
    // negative counts and null buffers are argument errors, and muting slot 0 is an argument error
    // rather than a range error.
    const Case cases[] = {
        {"lantern_render", [&] { return lantern_render(song, nullptr, 1); }, LANTERN_ERROR_ARGUMENT},
        {"lantern_render", [&] { return lantern_render(song, pcm, -1); }, LANTERN_ERROR_ARGUMENT},
        {"lantern_render_float", [&] { return lantern_render_float(song, nullptr, 1); }, LANTERN_ERROR_ARGUMENT},
        {"lantern_render_float", [&] { return lantern_render_float(song, values, -7); }, LANTERN_ERROR_ARGUMENT},
        {"lantern_seek_frame", [&] { return lantern_seek_frame(song, -1); }, LANTERN_ERROR_RANGE},
        {"lantern_seek_frame", [&] { return lantern_seek_frame(song, length + 1); }, LANTERN_ERROR_RANGE},
        {"lantern_get_position", [&] { return lantern_get_position(song, nullptr); }, LANTERN_ERROR_ARGUMENT},
        {"lantern_set_muted", [&] { return lantern_set_muted(song, 0, 1); }, LANTERN_ERROR_ARGUMENT},
        {"lantern_set_muted", [&] { return lantern_set_muted(song, slots, 1); }, LANTERN_ERROR_RANGE},
        {"lantern_set_muted", [&] { return lantern_set_muted(song, -1, 0); }, LANTERN_ERROR_RANGE},
        {"lantern_get_muted", [&] { return lantern_get_muted(song, slots); }, LANTERN_ERROR_RANGE},
        {"lantern_tick_frame", [&] { return lantern_tick_frame(song, -1); }, LANTERN_ERROR_RANGE},
        {"lantern_tick_frame", [&] { return lantern_tick_frame(song, ticks + 1); }, LANTERN_ERROR_RANGE},
        {"lantern_frame_tick", [&] { return lantern_frame_tick(song, -1); }, LANTERN_ERROR_RANGE},
        {"lantern_frame_tick", [&] { return lantern_frame_tick(song, length + 1); }, LANTERN_ERROR_RANGE},
        {"lantern_prepare", [&] { return lantern_prepare(song, -1); }, LANTERN_ERROR_ARGUMENT},
        {"lantern_update", [&] { return lantern_update(song, nullptr, 10, nullptr); }, LANTERN_ERROR_ARGUMENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.code) << c.function;
        // lantern_last_error must contain the failing function's name after each failure.
        EXPECT_NE(std::strstr(lantern_last_error(song), c.function), nullptr) << lantern_last_error(song);
    }
    EXPECT_EQ(lantern_slot_kind(song, slots), nullptr);
    EXPECT_STREQ(lantern_slot_kind(song, 0), "Master");
    EXPECT_STREQ(lantern_slot_kind(song, 5), "qrb_monsta");
    // The song is untouched: still at frame 0, nothing muted, the edges inside it accepted.
    lantern_position at{};
    EXPECT_EQ(lantern_get_position(song, &at), LANTERN_OK);
    EXPECT_EQ(at.frame, 0);
    EXPECT_EQ(lantern_get_muted(song, 0), 0);
    // The edges themselves are valid: tick ticks maps to frame length and back, and a zero-frame
    // render returns 0.
    EXPECT_EQ(lantern_tick_frame(song, ticks), length);
    EXPECT_EQ(lantern_frame_tick(song, length), ticks);
    EXPECT_EQ(lantern_render(song, pcm, 0), 0);
}

TEST(LibraryErrors, BadOptionsAndNoImageOpenNothing) {
    const std::vector<uint8_t> image = pieceImage(Piece::Compo);
    struct Case {
        const char* what;
        std::function<void(lantern_options&)> change;
    };
    // Each case changes one field of the defaults from lantern_options_init, and the error message
    // must contain that field's name.
    const Case cases[] = {
        {"threads", [](lantern_options& o) { o.threads = 0; }},
        {"threads", [](lantern_options& o) { o.threads = 3; }},
        {"checkpoint_budget_bytes", [](lantern_options& o) { o.checkpoint_budget_bytes = -1; }},
        {"keep_audio", [](lantern_options& o) { o.keep_audio = 2; }},
    };
    for (const Case& c : cases) {
        lantern_options options;
        lantern_options_init(&options);
        c.change(options);
        lantern_error error{};
        EXPECT_EQ(lantern_open_ex(image.data(), image.size(), &options, &error), nullptr);
        EXPECT_EQ(error.code, LANTERN_ERROR_ARGUMENT);
        EXPECT_NE(std::strstr(error.message, c.what), nullptr) << error.message;
    }
    lantern_error error{};
    // A null image with a non-zero size is an argument error; with a null error pointer the call
    // still returns null.
    EXPECT_EQ(lantern_open(nullptr, 100, &error), nullptr);
    EXPECT_EQ(error.code, LANTERN_ERROR_ARGUMENT);
    EXPECT_EQ(lantern_open(nullptr, 100, nullptr), nullptr);
}

// The validator's message, as songtool check prints it after the file's name.
std::string validatorMessage(const std::vector<uint8_t>& image) {
    const auto result = readSongImage(image);
    // An empty string means the validator accepted the image; each case below asserts it is
    // non-empty, so every image is really rejected.
    return std::holds_alternative<ImageError>(result) ? std::get<ImageError>(result).describe() : "";
}

TEST(LibraryErrors, BadImagesGiveTheValidatorsMessage) {
    const std::vector<uint8_t> good = pieceImage(Piece::Compo);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
    // Five truncations, from nothing to one byte short; images[3] is the half-length one used
    // below.
    for (size_t size : {size_t{0}, size_t{3}, size_t{11}, good.size() / 2, good.size() - 1}) {
        images.emplace_back("truncated to " + std::to_string(size), std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)));
    }
    // One extra zero byte at the end must also be rejected.
    images.emplace_back("a byte too many", good);
    images.back().second.push_back(0);
    const std::pair<size_t, uint8_t> mutations[] = {{0, 'X'}, {5, 0}, {10, 0}, {13, 200}};  // magic, tpb, slots, type
    for (const auto& [offset, value] : mutations) {
        images.emplace_back("byte " + std::to_string(offset) + " set to " + std::to_string(value), good);
        images.back().second[offset] = value;
    }
    for (const auto& [what, image] : images) {
        const std::string expected = validatorMessage(image);
        ASSERT_NE(expected, "") << what;
        lantern_error error{};
        // Opening fails with LANTERN_ERROR_IMAGE and the validator's describe() text, word for
        // word.
        EXPECT_EQ(lantern_open(image.data(), image.size(), &error), nullptr) << what;
        EXPECT_EQ(error.code, LANTERN_ERROR_IMAGE) << what;
        EXPECT_EQ(error.message, expected) << what;
    }
    // The same words as songtool check.
    TempDir dir;
    writeFile(dir / "short.img", images[3].second);
    // Run in dir with a relative name, so the message on stderr starts with short.img: followed by
    // the same text.
    const CommandResult check = runCommand(std::string(SONGTOOL_PATH) + " check short.img", dir.path());
    EXPECT_NE(check.exitCode, 0);
    EXPECT_NE(check.err.find("short.img: " + validatorMessage(images[3].second)), std::string::npos) << check.err;
}

TEST(LibraryErrors, AFailedEditLeavesTheSongAsItWas) {
    const std::vector<uint8_t> image = pieceImage(Piece::Compo);
    // The reference is an offline render of the first 3 × 77,248 frames of the untouched image.
    const std::vector<int16_t> clean = offlinePrefix(image, 3 * 77248);
    const Song song = openImage(image);
    ASSERT_TRUE(song);
    // 77,248 + 5 frames before the edit and 2 × 77,248 − 5 after it add up to 3 × 77,248 again.
    const std::vector<int16_t> first = render(song.get(), 77248 + 5);
    // The same image one byte short, which the validator rejects.
    const std::vector<uint8_t> broken(image.begin(), image.end() - 1);
    lantern_error error{};
    EXPECT_EQ(lantern_update(song.get(), broken.data(), broken.size(), &error), LANTERN_ERROR_IMAGE);
    EXPECT_EQ(error.message, validatorMessage(broken));
    // The song's last error holds the same text as the error struct.
    EXPECT_STREQ(lantern_last_error(song.get()), error.message);
    std::vector<int16_t> all = first;
    const std::vector<int16_t> rest = render(song.get(), 2 * 77248 - 5);
    all.insert(all.end(), rest.begin(), rest.end());
    // Matching the offline render shows the failed update changed neither the playing position nor
    // the audio.
    EXPECT_TRUE(all == clean);
}

}  // namespace
