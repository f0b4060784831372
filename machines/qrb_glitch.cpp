// qrb_glitch: triggered stutter effects: gate, loop, sample-and-hold with bit reduction, stretch.
#include "machines/qrb_glitch.h"

#include <algorithm>
#include <cmath>

#include "dsp/float32.h"

namespace {

constexpr uint32_t kFramesPerLengthUnit = 88;  // 2 ms
constexpr uint32_t kGateFadeFrames = 100;
constexpr uint32_t kFramesPerGrainUnit = 8;
constexpr int kGrainFadeSteps = 64;
constexpr double kQuantisationUnit = 65536.0;  // hold steps count in 1/65,536
constexpr int kMaxHoldBits = 30;

}  // namespace

QrbGlitch::QrbGlitch(const MachineBlock& block) {
    buildRows(block, kRowBytes, kRowBytes);
    currentRow[GateLength] = 1;
    currentRow[LoopLength] = 1;
    currentRow[LoopDirection] = 0;
    // Bytes 4 to 7 stay 0 until a row sets them: a 16-bit hold on every frame, one endless grain.
    capture.assign(static_cast<size_t>(kCaptureFrames) * 2, 0.0f);
}

QrbGlitch::QrbGlitch(const QrbGlitch& other, size_t captureFrames)
    : MachineKind(other),
      pendingTrigger(other.pendingTrigger),
      behaviour(other.behaviour),
      frameCounter(other.frameCounter),
      capture(captureFrames * 2, 0.0f),
      readA(other.readA),
      readB(other.readB),
      grainStart(other.grainStart),
      fadeStep(other.fadeStep),
      heldLeft(other.heldLeft),
      heldRight(other.heldRight) {
    const size_t live = std::min({other.liveCaptureFrames() * 2, other.capture.size(), capture.size()});
    std::copy_n(other.capture.begin(), live, capture.begin());
}

QrbGlitch& QrbGlitch::operator=(const QrbGlitch& other) {
    if (this == &other) return *this;
    MachineKind::operator=(other);
    pendingTrigger = other.pendingTrigger;
    behaviour = other.behaviour;
    frameCounter = other.frameCounter;
    readA = other.readA;
    readB = other.readB;
    grainStart = other.grainStart;
    fadeStep = other.fadeStep;
    heldLeft = other.heldLeft;
    heldRight = other.heldRight;
    // The buffer keeps its size: only what can still be heard is copied, without allocating.
    const size_t live = std::min({other.liveCaptureFrames() * 2, other.capture.size(), capture.size()});
    std::copy_n(other.capture.begin(), live, capture.begin());
    return *this;
}

std::unique_ptr<Machine> QrbGlitch::keepsake() const {
    return std::unique_ptr<Machine>(new QrbGlitch(*this, liveCaptureFrames()));
}

size_t QrbGlitch::liveCaptureFrames() const {
    switch (behaviour) {
        case Loop: return std::min<size_t>(frameCounter, kLoopCaptureFrames);
        case Stretch: return std::min<size_t>(frameCounter, kStretchCaptureFrames);
        default: return 0;
    }
}

void QrbGlitch::tick() {
    const uint8_t* row = nextRow();
    if (row == nullptr) return;
    applyParameters(row, 0, kRowBytes);
    if (row[GlitchTrigger] != kNoValue) pendingTrigger = row[GlitchTrigger];
}

int QrbGlitch::work(float* block, int frames, float gain) {
    if (pendingTrigger != kNoTrigger) {
        frameCounter = 0;
        readA = 0.0f;
        readB = 0.0f;
        grainStart = 0.0f;
        fadeStep = 0;
        behaviour = static_cast<uint8_t>(pendingTrigger);
        pendingTrigger = kNoTrigger;
    }
    if (behaviour < Gate || behaviour > Stretch) return 1;  // off: the block passes unchanged
    for (int i = 0; i < frames; ++i) {
        float* frame = block + 2 * i;
        const uint32_t n = frameCounter++;
        switch (behaviour) {
            case Gate: gate(frame, n); break;
            case Loop: loop(frame, n); break;
            case SampleAndHold: sampleAndHold(frame, n, gain); break;
            default: stretch(frame, n); break;
        }
    }
    return 1;
}

void QrbGlitch::gate(float* frame, uint32_t n) const {
    const uint32_t open = currentRow[GateLength] * kFramesPerLengthUnit;
    // A gate length of 0 has no period: the gate stays open.
    if (open == 0) return;
    const uint32_t r = n % (2 * open);
    if (r < open) return;
    // The fade-out is tested first, so for short gates the two fades overlap and the level
    // never reaches silence.
    double level;
    if (r - open < kGateFadeFrames) {
        level = f32((kGateFadeFrames - (r - open)) / 100.0);
    } else if (2 * open - r < kGateFadeFrames) {
        level = f32((kGateFadeFrames - (2 * open - r)) / 100.0);
    } else {
        frame[0] = 0.0f;
        frame[1] = 0.0f;
        return;
    }
    frame[0] = f32(frame[0] * level);
    frame[1] = f32(frame[1] * level);
}

void QrbGlitch::loop(float* frame, uint32_t n) {
    if (n < kLoopCaptureFrames) std::copy_n(frame, 2, &capture[2 * static_cast<size_t>(n)]);
    const uint32_t length = currentRow[LoopLength] * kFramesPerLengthUnit;
    // A loop length of 0 has no period: the input passes while capture goes on.
    if (length == 0) return;
    const uint32_t position = n % length;
    uint32_t index = 0;
    switch (currentRow[LoopDirection]) {
        case 0: index = position; break;
        case 1: index = n % (2 * length) < length ? position : length - position; break;
        default: return;
    }
    std::copy_n(&capture[2 * static_cast<size_t>(index)], 2, frame);
}

void QrbGlitch::sampleAndHold(float* frame, uint32_t n, double gain) {
    const uint32_t period = currentRow[HoldPeriod];
    // A hold period of 0 takes new values on every frame, like 1.
    if (period <= 1 || n % period == 0) {
        const int bits = currentRow[HoldBits];
        // Above 30 bits the step outgrows every 32-bit value: everything quantises to 0.
        const double step = bits > kMaxHoldBits ? 0.0 : std::ldexp(1.0, bits);
        auto quantise = [&](float sample) {
            if (step == 0.0) return 0.0f;
            const float h = f32(sample / gain);
            // Integer steps done in double: exact for every whole multiple of a power of two.
            const double q = std::trunc(roundEven(h * kQuantisationUnit) / step) * step;
            return f32(q * (1.0 / kQuantisationUnit) * gain);
        };
        heldLeft = quantise(frame[0]);
        heldRight = quantise(frame[1]);
    }
    frame[0] = heldLeft;
    frame[1] = heldRight;
}

void QrbGlitch::stretch(float* frame, uint32_t n) {
    if (n < kStretchCaptureFrames) std::copy_n(frame, 2, &capture[2 * static_cast<size_t>(n)]);
    const uint32_t grain = currentRow[StretchGrain] * kFramesPerGrainUnit;
    // A grain byte of 0 starts no new grain: the running grain plays on.
    if (grain != 0 && n % grain == 0) {
        readB = readA;
        fadeStep = 0;
        readA = grainStart;
    }
    if (readA < kStretchCaptureFrames) {
        const double weightA = f32(std::min(fadeStep, kGrainFadeSteps) / static_cast<double>(kGrainFadeSteps));
        const double weightB = 1.0 - weightA;
        if (fadeStep <= kGrainFadeSteps) ++fadeStep;  // beyond 64 the count no longer matters
        const auto indexA = static_cast<size_t>(roundEven(readA));
        const auto indexB = static_cast<size_t>(roundEven(readB));
        // B trails A by at most one grain, so it stays inside the buffer; the bound is a safety net.
        const bool bInside = indexB < static_cast<size_t>(kCaptureFrames);
        for (int c = 0; c < 2; ++c) {
            const double b = bInside ? capture[2 * indexB + c] : 0.0f;
            frame[c] = f32(capture[2 * indexA + c] * weightA + b * weightB);
        }
    } else {
        frame[0] = 0.0f;
        frame[1] = 0.0f;
    }
    readA = f32(readA + 1.0);
    readB = f32(readB + 1.0);
    grainStart = f32(grainStart + currentRow[StretchSpeed] / 254.0);
}
