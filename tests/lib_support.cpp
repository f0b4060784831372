/*
 * Helpers for the library tests: they load song images from disk, read the expected hashes from
 * the fixture, and open handles through lantern_open_ex in a unique_ptr that calls lantern_close.
 * The reference render is offlinePrefix, a fresh handle rendered from frame 0 without seeks. The
 * tests compare other renders against it, cut down with slice, or against fixture hashes through
 * wavHash.
 */
#include "lib_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/files.h"
#include "tools/songtool/sha256.h"

std::string imagePath(Piece piece) {
    return std::string(SONG_IMAGE_DIR) + (piece == Piece::Compo ? "/compo.img" : "/full.img");
}

std::vector<uint8_t> pieceImage(Piece piece) {
    std::vector<uint8_t> bytes = readFile(imagePath(piece));
    // An unreadable file records a non-fatal failure and still returns the empty vector.
    EXPECT_FALSE(bytes.empty()) << imagePath(piece);
    return bytes;
}

std::string fixtureHash(const std::string& name) {
    std::ifstream fixture(std::string(TEST_SOURCE_DIR) + "/fixtures/piece.sha256");
    std::string line;
    while (std::getline(fixture, line)) {
        // Blank and '#' lines are skipped; every other line is read as a hash, then a file name.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string hash, file;
        fields >> hash >> file;
        if (file == name) return hash;
    }
    // If the name is missing, the test fails without stopping, and the empty hash then cannot
    // match any computed one.
    ADD_FAILURE() << "no hash for " << name << " in the fixture";
    return {};
}

std::string renderName(Piece piece) {
    return piece == Piece::Compo ? "tolvek_-_the_lantern_turns_(compo_edit).wav" : "tolvek_-_the_lantern_turns.wav";
}

std::string wavHash(const std::vector<int16_t>& samples) {
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                                 0x44, 0xac, 0, 0, 0x10, 0xb1, 0x02, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    // The sizes are little-endian. The RIFF size at byte 4 is data + 36; the data size is at byte
    // 40. For example, 10 frames give 40 data bytes and a RIFF size of 76.
    for (int i = 0; i < 4; ++i) {
        file[4 + i] = static_cast<uint8_t>((data + 36) >> (8 * i));
        file[40 + i] = static_cast<uint8_t>(data >> (8 * i));
    }
    file.reserve(file.size() + data);
    for (int16_t s : samples) {
        // The low byte comes first, and going through uint16_t keeps the bits of negative samples.
        file.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s)));
        file.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return sha256Hex(file);
}

Song openImage(const std::vector<uint8_t>& image, int keepAudio, int threads, int64_t budget) {
    lantern_options options;
    // The defaults are set first so that fields not assigned here keep the library's values.
    lantern_options_init(&options);
    options.keep_audio = keepAudio;
    options.threads = threads;
    options.checkpoint_budget_bytes = budget;
    lantern_error error{};
    // If opening fails, the pointer holds null, and unique_ptr does not call lantern_close on
    // null.
    Song song(lantern_open_ex(image.data(), image.size(), &options, &error), &lantern_close);
    EXPECT_NE(song, nullptr) << error.message;
    return song;
}

Song openPiece(Piece piece, int keepAudio, int threads, int64_t budget) {
    return openImage(pieceImage(piece), keepAudio, threads, budget);
}

std::vector<int16_t> render(lantern_song* song, int64_t frames, int block) {
    std::vector<int16_t> out(static_cast<size_t>(2 * frames));
    int64_t done = 0;
    while (done < frames) {
        // Each call asks for at most `block` frames; 10,000 frames in blocks of 4,096 go as 4,096,
        // 4,096, then 1,808.
        const int32_t n = lantern_render(song, out.data() + 2 * done, static_cast<int32_t>(std::min<int64_t>(block, frames - done)));
        EXPECT_GE(n, 0) << lantern_last_error(song);
        // A return of zero at the song's end stops the loop, and the vector is then shrunk to the
        // frames actually rendered.
        if (n <= 0) break;
        done += n;
    }
    out.resize(static_cast<size_t>(2 * done));
    return out;
}

std::vector<int16_t> offlinePrefix(const std::vector<uint8_t>& image, int64_t frames) {
    const Song song = openImage(image, 0);
    return song ? render(song.get(), frames, 44100) : std::vector<int16_t>{};
}

std::vector<int16_t> slice(const std::vector<int16_t>& samples, int64_t from, int64_t frames) {
    // Both ends are clamped to the vector's size, so a slice past the end comes back short or
    // empty.
    const size_t begin = std::min(samples.size(), static_cast<size_t>(2 * from));
    const size_t end = std::min(samples.size(), static_cast<size_t>(2 * (from + frames)));
    return std::vector<int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(begin), samples.begin() + static_cast<std::ptrdiff_t>(end));
}
