// The two curve tables and their blend.
#include "dsp/curve_tables.h"

#include <algorithm>
#include <cmath>

#include "dsp/float32.h"

namespace curve_tables_detail {

CurveTables tables{};

}  // namespace curve_tables_detail

using curve_tables_detail::tables;

// Entry i stands for x = i / 2,048, so x runs 0 .. 2,047 / 2,048 and never reaches 1; both curves
// start at 65,535.
void initCurveTables() {
    for (int i = 0; i < kCurveTableLength; ++i) {
        const float x = f32(i / 2048.0);
        // The fourth root is taken as two square roots, each rounded to float32.
        const float fourthRoot = f32(std::sqrt(static_cast<double>(f32(std::sqrt(static_cast<double>(x))))));
        tables.root[i] = static_cast<uint16_t>(roundEven((1.0 - fourthRoot) * 65535.0));
        const double xd = x;
        // For i = 1,024 (x = 0.5), this stores roundEven(0.875 × 65,535) = 57,343.
        tables.cubic[i] = static_cast<uint16_t>(roundEven((1.0 - xd * xd * xd) * 65535.0));
    }
}

const CurveTables& curveTables() { return tables; }
