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

// f32(f32(x) + kDenormalGuard), the guarded store, with a shortcut: for |y| ≥ 2^-50 the guard
// is below a quarter of y's float32 spacing (2^-73 or more, the spacing below a power of two
// included), so y + guard, even rounded to double first, rounds back to y. Only smaller
// values (and NaN) take the addition. The value is the same either way; the shortcut takes
// the addition and two conversions out of the recursions that wait on each stored value.
inline float guarded(double x) {
    const float y = f32(x);
    if (std::fabs(y) >= 0x1p-50f) return y;
    return f32(static_cast<double>(y) + static_cast<double>(kDenormalGuard));
}
