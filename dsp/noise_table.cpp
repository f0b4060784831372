// The shared noise table and its running index.
#include "dsp/noise_table.h"

#include <vector>

#include "dsp/float32.h"
#include "dsp/random.h"

namespace {

std::vector<float> noiseTable;
int noiseIndex = 0;

}  // namespace

float randomUnit() { return f32(randomNext() / 32767.0); }

void initNoiseTable() {
    noiseTable.clear();
    noiseIndex = 0;
    noiseTable.resize(kNoiseTableLength);
    for (float& value : noiseTable) value = randomUnit();
}

float noiseNext() {
    noiseIndex = (noiseIndex + 1) & (kNoiseTableLength - 1);
    return noiseTable[static_cast<size_t>(noiseIndex)];
}

float noiseTableEntry(int index) { return noiseTable[static_cast<size_t>(index)]; }
