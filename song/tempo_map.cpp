// The master track's tempo rule and the tick ↔ frame map built from it.
#include "song/tempo_map.h"

#include <algorithm>

#include "song/machine_kinds.h"
#include "song/song_image.h"

// Builds the starting tempo with no master row applied; for example bpm 137 and tpb 4 give
// 2,646,000 / 548 = 4,828 frames per tick, with the remainder dropped.
Tempo Tempo::start(int bpm, int tpb) {
    return {bpm, tpb, framesPerTickFor(bpm, tpb)};
}

// Both bytes are applied before the length is recomputed, so a row that changes bpm and tpb
// together yields one new length from the pair.
void Tempo::applyMasterRow(uint8_t tpbByte, uint8_t bpmByte) {
    if (tpbByte != kNoValue) tpb = tpbByte;
    if (bpmByte != kNoValue) bpm = bpmByte;
    // Skipping the update on a zero product keeps framesPerTick from the earlier tempo, so later
    // divisions by it never see a fresh 0 from this path.
    if (bpm * tpb != 0) framesPerTick = framesPerTickFor(bpm, tpb);
}

// The master volume column is not read, and the shorter of the two tempo columns limits the walk.
TempoMap::TempoMap(const SongDescription& song, int beatsPerBar)
    : tickCount_(song.tickCount), beatsPerBar_(std::max(1, beatsPerBar)), ticksPerBeat_(std::max(1, song.tpb)) {
    // Only the master rows change the tempo: past them every tick has the last length.
    const size_t rows = std::min(song.masterTpb.size(), song.masterBpm.size());
    starts_.reserve(rows + 1);
    tempos_.reserve(rows);
    // Tick 0 starts at frame 0, and starts_ always holds at least this entry, which the lookups
    // below rely on for back() and size() − 1.
    starts_.push_back(0);
    Tempo tempo = Tempo::start(song.bpm, song.tpb);
    for (size_t t = 0; t < rows; ++t) {
        tempo.applyMasterRow(song.masterTpb[t], song.masterBpm[t]);
        tempos_.push_back(tempo);
        // Each start is the previous start plus the length of that tick. With two rows of 4,828
        // frames, starts_ becomes {0, 4828, 9656}.
        starts_.push_back(starts_.back() + tempo.framesPerTick);
        longestTick_ = std::max(longestTick_, tempo.framesPerTick);
    }
    // With no master rows, the tail is the starting tempo itself.
    tail_ = tempo;
    longestTick_ = std::max(longestTick_, tail_.framesPerTick);
}

// Ticks covered by the walk take their length from neighbouring starts. Later ticks use the tail
// length. A negative tick is outside the stated tick ≥ 0 precondition.
int TempoMap::framesOfTick(int64_t tick) const {
    const int64_t walked = static_cast<int64_t>(starts_.size()) - 1;
    if (tick < walked) return static_cast<int>(starts_[tick + 1] - starts_[tick]);
    return tail_.framesPerTick;
}

// Past the walk, the start is extrapolated at the tail length; with starts {0, 4828, 9656} and a
// 4,828-frame tail, tick 5 starts at 9656 + 3 × 4828 = 24,140.
int64_t TempoMap::tickStartFrame(int64_t tick) const {
    const int64_t walked = static_cast<int64_t>(starts_.size()) - 1;
    if (tick <= walked) return starts_[std::max<int64_t>(0, tick)];
    return starts_.back() + (tick - walked) * tail_.framesPerTick;
}

// Negative frames count as frame 0.
int64_t TempoMap::tickAtFrame(int64_t frame) const {
    frame = std::max<int64_t>(0, frame);
    if (frame < starts_.back()) {
        // The last tick starting at or before the frame (ticks of length 0 hold no frame).
        return std::upper_bound(starts_.begin(), starts_.end(), frame) - starts_.begin() - 1;
    }
    const int64_t walked = static_cast<int64_t>(starts_.size()) - 1;
    // A tail of length 0 would otherwise divide by zero. Instead, every later frame maps to the
    // first unwalked tick.
    if (tail_.framesPerTick == 0) return walked;
    return walked + (frame - starts_.back()) / tail_.framesPerTick;
}

Tempo TempoMap::tempoOfTick(int64_t tick) const {
    tick = std::max<int64_t>(0, tick);
    return tick < static_cast<int64_t>(tempos_.size()) ? tempos_[tick] : tail_;
}

// Bars use the starting tpb, not the tempo in force, so bar lengths stay fixed when the master
// track changes tpb; with 4 beats of 4 ticks, tick 21 gives bar 2, beat 2, tick 2.
BarPosition TempoMap::barOfTick(int64_t tick) const {
    tick = std::max<int64_t>(0, tick);
    const int64_t perBar = ticksPerBar();
    const int64_t inBar = tick % perBar;
    return {tick / perBar + 1, static_cast<int>(inBar / ticksPerBeat_) + 1, static_cast<int>(inBar % ticksPerBeat_) + 1};
}

// This is the inverse of barOfTick, with no range check, so a beat or tick past its bar simply
// carries into later ticks.
int64_t TempoMap::tickOfBar(const BarPosition& position) const {
    return (position.bar - 1) * ticksPerBar() + static_cast<int64_t>(position.beat - 1) * ticksPerBeat_ + (position.tick - 1);
}
