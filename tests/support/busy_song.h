// A small song that keeps every kind of state busy: a drum reading noise, a gliding qrb_monsta
// with random start phases, a glitch changing its stutter, a delay and a reverb.
#pragma once

#include "song/song_image.h"

// `ticks` ticks long (at least 48 for every glitch change to happen).
SongDescription busySong(int ticks);
