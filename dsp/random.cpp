// The generator is never seeded: every run draws the same sequence.
#include "dsp/random.h"

RandomGenerator& processRandom() {
    static RandomGenerator generator;
    return generator;
}

int randomNext() { return processRandom().next(); }

void resetRandom() { processRandom().setState(1); }

unsigned randomState() { return processRandom().state(); }

void setRandomState(unsigned state) { processRandom().setState(state); }
