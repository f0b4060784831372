// The generator is never seeded: every run draws the same sequence.
#include "dsp/random.h"

#include <cstdint>

namespace {
unsigned generatorState = 1;
thread_local unsigned* scopedState = nullptr;

unsigned& activeState() { return scopedState != nullptr ? *scopedState : generatorState; }
}  // namespace

int randomNext() {
    unsigned& state = activeState();
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFFu);
}

void resetRandom() { activeState() = 1; }

unsigned randomState() { return activeState(); }

void setRandomState(unsigned state) { activeState() = state; }

RandomScope::RandomScope(unsigned& state) : previous_(scopedState) { scopedState = &state; }

RandomScope::~RandomScope() { scopedState = previous_; }
