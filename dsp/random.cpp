// The generator is never seeded: every run draws the same sequence.
#include "dsp/random.h"

#include <cstdint>

namespace {
uint32_t randomState = 1;
}

int randomNext() {
    randomState = randomState * 214013u + 2531011u;
    return static_cast<int>((randomState >> 16) & 0x7FFFu);
}

void resetRandom() { randomState = 1; }
