// The two song images of the piece, linked into the benchmarks (bench/piece_images.S.in).
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "song/song_image.h"

// Each pair marks the first byte and one past the last byte of an image, which pieceImage turns
// into a span.
extern "C" const uint8_t fullPieceImage[];
extern "C" const uint8_t fullPieceImageEnd[];
extern "C" const uint8_t compoPieceImage[];
extern "C" const uint8_t compoPieceImageEnd[];

enum class Piece { Full, Compo };

inline std::span<const uint8_t> pieceImage(Piece piece) {
    return piece == Piece::Full ? std::span<const uint8_t>(fullPieceImage, fullPieceImageEnd)
                                : std::span<const uint8_t>(compoPieceImage, compoPieceImageEnd);
}

// std::get throws std::bad_variant_access if readSongImage returns anything other than a
// SongDescription.
inline SongDescription pieceSong(Piece piece) { return std::get<SongDescription>(readSongImage(pieceImage(piece))); }
