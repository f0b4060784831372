// One-shot decay curves blended between a fast-falling and a slow-falling table.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int kCurveTableLength = 2048;

struct CurveTables {
    std::array<uint16_t, kCurveTableLength> root;   // 1 − x^¼, falls fast
    std::array<uint16_t, kCurveTableLength> cubic;  // 1 − x³, falls late
};

void initCurveTables();
const CurveTables& curveTables();

// Curve value at `position` (1.0 = its end; 0.0 at and beyond the end) for a blend `shape`
// between the cubic (0) and the root table (65,535).
float curveValue(uint32_t shape, float position);
