// The program's own rand(): a linear congruential generator with results 0..32,767.
#pragma once

inline constexpr int kRandomMax = 32767;

// One generator: draw = (state >> 16) & 0x7FFF after state = state × 214,013 + 2,531,011
// (mod 2^32). Never seeded: the state starts at 1.
class RandomGenerator {
public:
    constexpr RandomGenerator() = default;
    constexpr explicit RandomGenerator(unsigned state) : state_(state) {}

    int next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFFu);
    }
    unsigned state() const { return state_; }
    void setState(unsigned state) { state_ = state; }
    bool operator==(const RandomGenerator&) const = default;

private:
    unsigned state_ = 1;
};

// The process's generator, which start-up draws from in a fixed order: wave table 3, the noise
// table, then the start phases of the synthesizer voices. While a song renders, its machines
// draw from their engine's own generator instead (Machine::attachRandom).
RandomGenerator& processRandom();

// Next draw of the process's generator.
int randomNext();

// Puts the process's generator back to its state at program start (1), so a start-up can be
// repeated.
void resetRandom();

// The process generator's state, to be put back later with setRandomState.
unsigned randomState();
void setRandomState(unsigned state);
