/*
 * Wraps a libebur128 state in LoudnessMeter, which takes interleaved 16-bit frames and reports
 * integrated loudness, loudness range and the highest true and sample peak over its channels.
 * measureSong drives the engine tick by tick and feeds each tick's frames to one meter for the
 * whole song and to a new meter for each part. loudnessParts makes those parts from the loaded
 * sections, followed by one tail part or by 8-bar blocks. measureSong also counts the samples that
 * sit exactly at the 16-bit limits and the bars where they occur. measureAudioFile feeds a file
 * read through libsndfile to the same meter, and formatLoudness lays the figures out as a
 * column-aligned table.
 */
#include "tools/songtool/outputs/loudness.h"

#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/engine.h"
#include "platform/render_threads.h"
#include "tools/songtool/console.h"

namespace {

// Block length used when the song has no sections; loudnessParts multiplies it by the tempo map's
// ticks per bar.
constexpr int64_t kBlockBars = 8;

// A zero peak (silence, or no channel reported one) gives -inf instead of calling log10 on 0; for
// example, 0.5 gives about -6.02.
double decibels(double linear) { return linear > 0 ? 20.0 * std::log10(linear) : -HUGE_VAL; }

// Right-aligns the value in six columns followed by its unit, so the rows of the report line up;
// infinities are printed as a six-wide word instead of a number.
std::string figure(double value, const char* unit, int decimals) {
    char text[32];
    if (std::isinf(value)) {
        std::snprintf(text, sizeof text, "%6s %s", value < 0 ? "-inf" : "inf", unit);
    } else {
        std::snprintf(text, sizeof text, "%6.*f %s", decimals, value, unit);
    }
    return text;
}

}  // namespace

struct LoudnessMeter::State {
    ebur128_state* meter = nullptr;
    int channels = 2;
    ~State() { ebur128_destroy(&meter); }
};

LoudnessMeter::LoudnessMeter(int channels, int rate) : state_(std::make_unique<State>()) {
    state_->channels = channels;
    // If init returns null, the meter stays null: add() then ignores frames and figures() returns
    // the zero defaults.
    state_->meter = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                                 EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add(const int16_t* samples, int64_t frames) {
    if (state_->meter != nullptr && frames > 0) ebur128_add_frames_short(state_->meter, samples, static_cast<size_t>(frames));
}

LoudnessFigures LoudnessMeter::figures() const {
    LoudnessFigures figures;
    ebur128_state* meter = state_->meter;
    if (meter == nullptr) return figures;
    ebur128_loudness_global(meter, &figures.integrated);
    ebur128_loudness_range(meter, &figures.range);
    double truePeak = 0, samplePeak = 0;
    // Each peak is the maximum over the channels, so a stereo pair reports its louder side; a
    // channel whose query fails adds nothing and leaves the peak at 0.
    for (int channel = 0; channel < state_->channels; ++channel) {
        double value = 0;
        if (ebur128_true_peak(meter, static_cast<unsigned>(channel), &value) == EBUR128_SUCCESS) truePeak = std::max(truePeak, value);
        if (ebur128_sample_peak(meter, static_cast<unsigned>(channel), &value) == EBUR128_SUCCESS) samplePeak = std::max(samplePeak, value);
    }
    // A linear peak of 1.0 gives 0 dBTP; a peak left at 0 gives -inf.
    figures.truePeak = decibels(truePeak);
    figures.samplePeak = decibels(samplePeak);
    return figures;
}

std::vector<LoudnessPart> loudnessParts(const LoadedImage& loaded) {
    const TempoMap tempo = loaded.tempoMap();
    const int64_t end = loaded.song.tickCount;
    std::vector<LoudnessPart> parts;
    int64_t covered = 0;
    for (const SectionSpan& section : loaded.sections) {
        // A section of no ticks produces no part.
        if (section.ticks <= 0) continue;
        parts.push_back({section.name + " (" + barSpan(tempo, section.startTick, section.ticks) + ")", section.startTick, section.ticks, {}});
        // covered ends at the last section kept, in list order, and any ticks after it go to the
        // trailing parts below.
        covered = section.startTick + section.ticks;
    }
    const int64_t block = kBlockBars * tempo.ticksPerBar();
    for (int64_t start = covered; start < end;) {
        // An arrangement's ticks after its sections form one part; an image is cut in 8-bar blocks.
        const int64_t ticks = loaded.sections.empty() ? std::min(block, end - start) : end - start;
        parts.push_back({(loaded.sections.empty() ? "" : "after the sections (") + barSpan(tempo, start, ticks) +
                             (loaded.sections.empty() ? "" : ")"),
                         start, ticks, {}});
        start += ticks;
    }
    return parts;
}

SongLoudness measureSong(const LoadedImage& loaded, const std::vector<int>& mutedSlots) {
    SongLoudness result;
    result.parts = loudnessParts(loaded);
    const TempoMap tempo = loaded.tempoMap();
    const std::unique_ptr<Engine> engine = startEngine(loaded.song);
    engine->setRenderThreads(offlineRenderThreads());
    for (int slot : mutedSlots) engine->setSendsMuted(slot, true);
    std::vector<int16_t> pcm(static_cast<size_t>(kMixBufferFrames) * 2);
    LoudnessMeter whole;
    std::unique_ptr<LoudnessMeter> part;
    size_t partIndex = 0;
    Progress progress("measure", tempo, 0, loaded.song.tickCount);
    for (;;) {
        // The position is read before rendering, so `tick` is the tick whose frames renderTick is
        // about to produce.
        const int tick = engine->songPosition();
        progress.update(tick);
        const int frames = engine->renderTick(pcm.data());
        if (frames == 0) break;
        whole.add(pcm.data(), frames);
        // Closes every part that ends at or before this tick, storing its meter's figures; a part
        // whose meter never took frames keeps zero figures.
        while (partIndex < result.parts.size() && tick >= result.parts[partIndex].startTick + result.parts[partIndex].ticks) {
            if (part) result.parts[partIndex].figures = part->figures();
            part.reset();
            ++partIndex;
        }
        // Ticks after the last part feed only the whole-song meter.
        if (partIndex < result.parts.size()) {
            if (!part) part = std::make_unique<LoudnessMeter>();
            part->add(pcm.data(), frames);
        }
        // Checks both channels' samples; the post-increment makes the first limit sample set
        // firstLimitBar, and every one updates lastLimitBar.
        for (int i = 0; i < 2 * frames; ++i) {
            if (pcm[i] != INT16_MAX && pcm[i] != INT16_MIN) continue;
            const int64_t bar = tempo.barOfTick(tick).bar;
            if (result.samplesAtLimits++ == 0) result.firstLimitBar = bar;
            result.lastLimitBar = bar;
        }
    }
    // The loop closes a part only when a later tick passes its end, so the part still open when
    // rendering stops gets its figures here.
    if (part && partIndex < result.parts.size()) result.parts[partIndex].figures = part->figures();
    progress.finish();
    result.whole = whole.figures();
    return result;
}

std::optional<LoudnessFigures> measureAudioFile(const std::string& path) {
    SF_INFO info{};
    // info is zeroed because a read open expects the format field to be 0.
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // With a null handle, sf_strerror reports why the last open failed.
        printError(path + ": cannot read as audio: " + sf_strerror(nullptr));
        return std::nullopt;
    }
    // The meter uses the file's own channel count and rate, not the stereo 44,100 Hz defaults.
    LoudnessMeter meter(info.channels, info.samplerate);
    std::vector<int16_t> buffer(static_cast<size_t>(info.channels) * 65536);
    while (const sf_count_t frames = sf_readf_short(file, buffer.data(), 65536)) meter.add(buffer.data(), frames);
    sf_close(file);
    return meter.figures();
}

std::string formatLoudness(const LoudnessFigures& whole, const std::vector<LoudnessPart>& parts) {
    // The label column is at least 10 wide, so "whole" and the header's "loudness" always fit.
    size_t width = 10;
    for (const LoudnessPart& part : parts) width = std::max(width, part.label.size());
    auto line = [width](const std::string& label, const LoudnessFigures& f) {
        std::string text = label + std::string(width + 2 - label.size(), ' ');
        text += figure(f.integrated, "LUFS", 1) + "  " + figure(f.range, "LU", 1) + "  " + figure(f.truePeak, "dBTP", 2) + "  " +
                figure(f.samplePeak, "dBFS", 2) + "\n";
        return text;
    };
    // "loudness" has 8 characters, so this padding puts the column titles at the same place as
    // each line's first figure.
    std::string header = "loudness" + std::string(width + 2 - 8, ' ') + "integrated   range    true peak    sample peak\n";
    std::string text = header + line("whole", whole);
    for (const LoudnessPart& part : parts) text += line(part.label, part.figures);
    return text;
}
