// The two curve tables and their blend.
#include "dsp/curve_tables.h"

#include <algorithm>
#include <cmath>

#include "dsp/float32.h"

namespace {

CurveTables tables{};

}  // namespace

void initCurveTables() {
    for (int i = 0; i < kCurveTableLength; ++i) {
        const float x = f32(i / 2048.0);
        const float fourthRoot = f32(std::sqrt(static_cast<double>(f32(std::sqrt(static_cast<double>(x))))));
        tables.root[i] = static_cast<uint16_t>(roundEven((1.0 - fourthRoot) * 65535.0));
        const double xd = x;
        tables.cubic[i] = static_cast<uint16_t>(roundEven((1.0 - xd * xd * xd) * 65535.0));
    }
}

const CurveTables& curveTables() { return tables; }

float curveValue(uint32_t shape, float position) {
    if (!(position < 1.0f)) return 0.0f;
    // Negative positions are never passed; they read the curve's start.
    const int64_t i = static_cast<int64_t>(roundEven(std::max(0.0, static_cast<double>(position) * 2048.0)));
    // Positions from 2,047.5 / 2,048 round to one past the tables: the curve's end, 0.
    if (i >= kCurveTableLength) return 0.0f;
    const uint32_t v = ((tables.cubic[i] * (65535u - shape)) >> 16) + ((tables.root[i] * shape) >> 16);
    return f32(v / 65535.0);
}
