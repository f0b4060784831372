// What the library's tests share: the pieces' images, their fixture hashes, handles that close
// themselves, and renders through the C interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lantern/lantern.h"

enum class Piece { Compo, Full };

std::string imagePath(Piece piece);
std::vector<uint8_t> pieceImage(Piece piece);
// The SHA-256 that tests/fixtures/piece.sha256 gives for `name`.
std::string fixtureHash(const std::string& name);
// The fixture's name of the players' render of a piece.
std::string renderName(Piece piece);
// SHA-256 of a WAV file of `samples`: the players' 44-byte header, then the data.
std::string wavHash(const std::vector<int16_t>& samples);

using Song = std::unique_ptr<lantern_song, decltype(&lantern_close)>;
Song openImage(const std::vector<uint8_t>& image, int keepAudio = 1, int threads = 1,
               int64_t budget = LANTERN_DEFAULT_CHECKPOINT_BUDGET);
Song openPiece(Piece piece, int keepAudio = 1, int threads = 1, int64_t budget = LANTERN_DEFAULT_CHECKPOINT_BUDGET);

// Renders up to `frames` frames from where the song stands, `block` frames a call.
std::vector<int16_t> render(lantern_song* song, int64_t frames, int block = 4096);
// The first `frames` frames of the offline render of `image`: a fresh handle, no seeks.
std::vector<int16_t> offlinePrefix(const std::vector<uint8_t>& image, int64_t frames);
// Samples [from, from + frames) of a render.
std::vector<int16_t> slice(const std::vector<int16_t>& samples, int64_t from, int64_t frames);
