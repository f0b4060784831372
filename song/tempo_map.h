// Song time: the tempo rule of the master track, and the map from ticks to frames, bars and
// beats and back. Every part of the program that needs to know where a tick falls asks here.
#pragma once

#include <cstdint>
#include <vector>

struct SongDescription;

// The tempo in force and the tick length it gives. The master track changes it row by row.
struct Tempo {
    int bpm = 0;
    int tpb = 0;
    int framesPerTick = 0;  // 2,646,000 / (bpm × tpb), integer division

    // The song's starting tempo. A product of 0 has no tick length: framesPerTick stays 0.
    static Tempo start(int bpm, int tpb);
    // Applies one master row's ticks-per-beat and bpm bytes (255 leaves a value as it is) and
    // recomputes the tick length. A product of 0 keeps the previous length (a checked image
    // never has one; only the player's own trusted image could).
    void applyMasterRow(uint8_t tpbByte, uint8_t bpmByte);
};

// A position in bars, beats and ticks, each counted from 1.
struct BarPosition {
    int64_t bar = 1;
    int beat = 1;
    int tick = 1;
};

class TempoMap {
public:
    static constexpr int kDefaultBeatsPerBar = 4;

    // Walks the master track once. Bars are beatsPerBar × the song's starting tpb ticks long.
    explicit TempoMap(const SongDescription& song, int beatsPerBar = kDefaultBeatsPerBar);

    int tickCount() const { return tickCount_; }
    int beatsPerBar() const { return beatsPerBar_; }
    int ticksPerBeat() const { return ticksPerBeat_; }
    int64_t ticksPerBar() const { return static_cast<int64_t>(beatsPerBar_) * ticksPerBeat_; }

    // Frames of tick `tick` (the tempo after its master row), for any tick ≥ 0.
    int framesOfTick(int64_t tick) const;
    // The song frame at which tick `tick` starts (tick 0 at frame 0), for any tick ≥ 0.
    int64_t tickStartFrame(int64_t tick) const;
    // The longest tick anywhere in time, the song's tickCount ticks or after.
    int longestTick() const { return longestTick_; }
    // Frames of the song's tickCount ticks.
    int64_t songFrames() const { return tickStartFrame(tickCount_); }
    // The tick that holds song frame `frame` (≥ 0). Frames past the song's end lie in the ticks
    // after it, at the last tempo; where the tempo gives no tick length, the tick at which it
    // stopped.
    int64_t tickAtFrame(int64_t frame) const;
    // The tempo in force while tick `tick` plays (after its master row), for any tick ≥ 0
    // (tick 0's below 0).
    Tempo tempoOfTick(int64_t tick) const;

    // Bars, beats and ticks of a tick, and back: bar 1, beat 1, tick 1 is tick 0.
    BarPosition barOfTick(int64_t tick) const;
    int64_t tickOfBar(const BarPosition& position) const;

private:
    int tickCount_ = 0;
    int beatsPerBar_ = kDefaultBeatsPerBar;
    int ticksPerBeat_ = 1;
    std::vector<int64_t> starts_;  // start frames of ticks 0..walked, one past the master rows
    std::vector<Tempo> tempos_;    // the tempo of each walked tick
    Tempo tail_;                   // the tempo after the master rows
    int longestTick_ = 0;
};
