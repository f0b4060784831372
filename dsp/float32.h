// Rounding helpers: intermediate arithmetic runs in double, stored values are float32.
#pragma once

#include <cmath>
#include <cstdint>

// Rounds a double to the nearest float32 (ties to even), the point where a value is stored.
inline float f32(double v) { return static_cast<float>(v); }

// Rounds to the nearest integer, ties to even: std::nearbyint in the default rounding mode
// (the program never changes it), without the library call. For |v| < 2^52, |v| + 2^52 lies
// where the doubles are the integers, so the addition rounds |v| to the nearest integer
// (ties to the even one) and the subtraction is exact; the sign goes back on afterwards,
// zeros included. Larger magnitudes, infinities and NaN are their own rounding.
inline double roundEven(double v) {
    const double magnitude = std::fabs(v);
    if (!(magnitude < 0x1p52)) return v;
    return std::copysign((magnitude + 0x1p52) - 0x1p52, v);
}

// Added to stored signal values so that decaying tails never become denormal numbers.
inline constexpr float kDenormalGuard = 1e-24f;
