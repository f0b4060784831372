// Build A: the compo edit.
#include "app/build_data.h"

const char kBannerTitleLine[] = " \"The Lantern Turns\" (compo edit)\n";
const char kOutputFileName[] = "tolvek_-_the_lantern_turns_(compo_edit).wav";
