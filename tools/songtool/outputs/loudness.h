// Loudness by EBU R 128 (libebur128) of the 16-bit output: integrated loudness, loudness range,
// true peak and sample peak, for a whole song and for its parts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/songtool/image_file.h"

struct LoudnessFigures {
    double integrated = 0;   // LUFS; -inf for silence
    double range = 0;        // LU
    double truePeak = 0;     // dBTP
    double samplePeak = 0;   // dBFS
};

// Takes interleaved 16-bit stereo frames and gives the figures of everything it has taken.
class LoudnessMeter {
public:
    explicit LoudnessMeter(int channels = 2, int rate = 44100);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void add(const int16_t* samples, int64_t frames);
    LoudnessFigures figures() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct LoudnessPart {
    std::string label;       // "intro (bars 1-16)", "bars 9-16"
    int64_t startTick = 0;
    int64_t ticks = 0;
    LoudnessFigures figures;
};

struct SongLoudness {
    LoudnessFigures whole;
    std::vector<LoudnessPart> parts;
    int64_t samplesAtLimits = 0;          // samples at -32768 or 32767
    int64_t firstLimitBar = 0, lastLimitBar = 0;
};

// The parts a song is measured in: the arrangement's sections, or 8-bar blocks for an image.
std::vector<LoudnessPart> loudnessParts(const LoadedImage& loaded);

// Renders the song as the player does, with the sends of `mutedSlots` silenced (a stem), and
// measures it (progress on stderr when it is a terminal).
SongLoudness measureSong(const LoadedImage& loaded, const std::vector<int>& mutedSlots = {});

// Measures an audio file through libsndfile; nothing, after one line on stderr, when it cannot be read.
std::optional<LoudnessFigures> measureAudioFile(const std::string& path);

// The report: one line for the whole, one per part.
std::string formatLoudness(const LoudnessFigures& whole, const std::vector<LoudnessPart>& parts);
