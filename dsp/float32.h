// Rounding helpers: intermediate arithmetic runs in double, stored values are float32.
#pragma once

#include <cmath>
#include <cstdint>

// Rounds a double to the nearest float32 (ties to even), the point where a value is stored.
inline float f32(double v) { return static_cast<float>(v); }

// Rounds to the nearest integer, ties to even (the default rounding mode; never truncates).
inline double roundEven(double v) { return std::nearbyint(v); }

// Added to stored signal values so that decaying tails never become denormal numbers.
inline constexpr float kDenormalGuard = 1e-24f;
