// The image fuzzer's structure-aware changes (fuzz/image_mutator.h), applied to the real piece:
// every kind of change must give images that pass the checks, or the fuzzer's inputs would stop
// at the validator instead of reaching the machines.
#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "fuzz/image_mutator.h"
#include "song/song_image.h"
#include "support/files.h"

TEST(FuzzMutator, EveryKindOfChangeKeepsTheRealPieceValidAndChangesIt) {
    const std::vector<uint8_t> image = readFile(SONG_IMAGE_DIR "/compo.img");
    const auto parsed = readSongImage(image);
    ASSERT_TRUE(std::holds_alternative<SongDescription>(parsed));
    const SongDescription& original = std::get<SongDescription>(parsed);
    constexpr int kTries = 24;
    for (int kind = 0; kind < kSongChangeCount; ++kind) {
        SCOPED_TRACE("change kind " + std::to_string(kind));
        int applied = 0, valid = 0, changed = 0;
        for (int seed = 1; seed <= kTries; ++seed) {
            FuzzRandom random(static_cast<unsigned>(seed * kSongChangeCount + kind));
            SongDescription song = original;
            if (!applyChange(static_cast<SongChange>(kind), song, random)) continue;
            ++applied;
            const std::vector<uint8_t> changedImage = writeSongImage(song);
            if (std::holds_alternative<SongDescription>(readSongImage(changedImage))) ++valid;
            if (changedImage != image) ++changed;
        }
        EXPECT_GE(applied, kTries / 2);
        EXPECT_EQ(valid, applied);
        EXPECT_GE(changed, applied / 2) << applied << " applied";
    }
}
