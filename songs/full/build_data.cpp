// Build B: the full-length piece.
#include "app/build_data.h"

const char kBannerTitleLine[] = " \"The Lantern Turns\"\n";
const char kOutputFileName[] = "tolvek_-_the_lantern_turns.wav";
