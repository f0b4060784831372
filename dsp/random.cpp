// The generator is never seeded: every run draws the same sequence.
#include "dsp/random.h"

#include <cstdint>

namespace {
uint32_t generatorState = 1;
}

int randomNext() {
    generatorState = generatorState * 214013u + 2531011u;
    return static_cast<int>((generatorState >> 16) & 0x7FFFu);
}

void resetRandom() { generatorState = 1; }

unsigned randomState() { return generatorState; }

void setRandomState(unsigned state) { generatorState = state; }
