// Coefficients of the state-variable filter.
#include "dsp/state_variable_filter.h"

#include <cmath>
#include <cstdint>

#include "dsp/bit_cast.h"

namespace {

// π / 88,200 rounded to float32 and one unit in the last place above it (0x38156593):
// 22,050 Hz maps to sin(π/4), 44,100 Hz to 1.
constexpr float kCutoffToAngle = bitCast<float>(uint32_t{0x38156593});

}  // namespace

void StateVariableFilter::set(float cutoff, float resonance) {
    constexpr double guard = kDenormalGuard;
    const float angle = f32(static_cast<double>(cutoff) * static_cast<double>(kCutoffToAngle));
    frequency = f32(static_cast<double>(f32(std::sin(static_cast<double>(angle)))) + guard);
    damping = f32(static_cast<double>(f32(1.0 - static_cast<double>(resonance))) + guard);
}
