// The program's own rand(): a linear congruential generator with results 0..32,767.
#pragma once

inline constexpr int kRandomMax = 32767;

// Next draw, (state >> 16) & 0x7FFF after state = state × 214,013 + 2,531,011 (mod 2^32).
int randomNext();

// Puts the generator back to its state at program start (1), so a render can be repeated.
void resetRandom();

// The generator's state, to be put back later with setRandomState.
unsigned randomState();
void setRandomState(unsigned state);

// While one lives, the calling thread draws from `state` instead of the program's generator:
// an engine renders with a generator of its own, so that engines on several threads (and a
// copy of an engine) each draw exactly the numbers one engine alone would.
class RandomScope {
public:
    explicit RandomScope(unsigned& state);
    ~RandomScope();
    RandomScope(const RandomScope&) = delete;
    RandomScope& operator=(const RandomScope&) = delete;

private:
    unsigned* previous_;
};
