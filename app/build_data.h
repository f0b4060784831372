// The per-build data, brought in from songs/: the song image, the banner title line and
// the output file name.
#pragma once

#include <cstdint>

extern "C" const uint8_t songImage[];
extern "C" const uint8_t songImageEnd[];
extern const char kBannerTitleLine[];
extern const char kOutputFileName[];
