// Live playback through the sound device until Escape.
#pragma once

#include <cstdint>

// Plays the song image; returns the process exit code.
int playRealtime(const uint8_t* image);
