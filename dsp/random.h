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
