// One-shot decay curves blended between a fast-falling and a slow-falling table.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "dsp/float32.h"

inline constexpr int kCurveTableLength = 2048;

struct CurveTables {
    std::array<uint16_t, kCurveTableLength> root;   // 1 − x^¼, falls fast
    std::array<uint16_t, kCurveTableLength> cubic;  // 1 − x³, falls late
};

void initCurveTables();
const CurveTables& curveTables();

namespace curve_tables_detail {
extern CurveTables tables;
}

// Curve value at `position` (1.0 = its end; 0.0 at and beyond the end) for a blend `shape`
// between the cubic (0) and the root table (65,535). Inline: the drums read it per frame.
inline float curveValue(uint32_t shape, float position) {
    if (!(position < 1.0f)) return 0.0f;
    // Negative positions are never passed; they read the curve's start.
    const int64_t i = static_cast<int64_t>(roundEven(std::max(0.0, static_cast<double>(position) * 2048.0)));
    // Positions from 2,047.5 / 2,048 round to one past the tables: the curve's end, 0.
    if (i >= kCurveTableLength) return 0.0f;
    const CurveTables& t = curve_tables_detail::tables;
    const uint32_t v = ((t.cubic[i] * (65535u - shape)) >> 16) + ((t.root[i] * shape) >> 16);
    return f32(v / 65535.0);
}
