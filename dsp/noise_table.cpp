// The shared noise table and its running index.
#include "dsp/noise_table.h"

#include <vector>

#include "dsp/float32.h"
#include "dsp/random.h"

namespace {

// Stays empty until initNoiseTable runs, and NoiseStream::next and noiseTableEntry index it, so
// that call must come first.
std::vector<float> noiseTable;

}  // namespace

float randomUnit() { return f32(randomNext() / 32767.0); }

void initNoiseTable() {
    noiseTable.clear();
    // Each draw advances the process generator, so the contents depend on its state at this call.
    defaultNoiseStream() = NoiseStream();
    noiseTable.resize(kNoiseTableLength);
    for (float& value : noiseTable) value = randomUnit();
}

float NoiseStream::next() {
    // The index is advanced before the read, so a fresh stream's first value is entry 1; the
    // power-of-two mask wraps it back to 0.
    index_ = (index_ + 1) & (kNoiseTableLength - 1);
    return noiseTable[static_cast<size_t>(index_)];
}

NoiseStream& defaultNoiseStream() {
    static NoiseStream stream;
    return stream;
}

float noiseNext() { return defaultNoiseStream().next(); }

float noiseTableEntry(int index) { return noiseTable[static_cast<size_t>(index)]; }
