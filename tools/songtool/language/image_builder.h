// The last stage of the compiler: one arrangement of a song model laid out as machine rows,
// with the work order derived and the image checks passed.
#pragma once

#include <string>

#include "tools/songtool/language/song_model.h"
#include "tools/songtool/language/song_source.h"

// Builds arrangement `arrangement` (may be empty when the model has exactly one). Throws
// SourceFailure at the first problem.
CompiledSong buildSongImage(const SourceTree& source, const SongModel& model, const std::string& arrangement);
