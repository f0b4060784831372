// How two versions of a song differ, for playing an edited song on from where it stands.
#pragma once

#include <optional>

#include "song/song_image.h"

// The same machines in the same slots, fed the same way (the amounts may differ): a playing
// state of one version can go on with the other.
bool sameGraph(const SongDescription& a, const SongDescription& b);

// The first tick whose rendering may differ between the two versions (which must have the same
// graph): the first changed parameter row, master row, active window or sample, or tick 0 when
// a send amount changed. Nothing when they sound the same throughout.
std::optional<int> firstChangedTick(const SongDescription& a, const SongDescription& b);
