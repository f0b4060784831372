// sine(x) and cosine(x): the C library's sin and cos, the same values to the bit.
//
// Natively they are std::sin and std::cos. In the WebAssembly module the C library's sin and
// cos are calls (sin → its argument reduction → its polynomial kernel, the reduced argument
// passed through memory) in the hottest loops: the oscillators' sines and the filters'
// coefficients. There the functions below are that library's own algorithm written out
// inline: the same double operations in the same order, so the same values. The arguments it
// treats as rare (|x| ≥ 2^20 · π/2, infinities, NaN) still go to the library. sines(x) takes
// two arguments at once in simd128. The kernels' coefficients and the reduction's constants
// are those of the library, which carries this notice:
//
//   Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.
//   Developed at SunPro, a Sun Microsystems, Inc. business.
//   Permission to use, copy, modify, and distribute this software is freely granted,
//   provided that this notice is preserved.
#pragma once

#include <cmath>

#if defined(__wasm__)
#include <cstdint>

#include "dsp/bit_cast.h"
#include "dsp/simd128.h"

namespace libm_trig {

// The sine and cosine polynomials on [−π/4, π/4], for a double or a pair of them. The sine
// comes in two forms: of x alone, and of a reduced argument x + y with its tail y.
template <class Real>
Real sinPolynomial(Real z, Real w) {
    return Real(8.33333333332248946124e-03) + z * (Real(-1.98412698298579493134e-04) + z * Real(2.75573137070700676789e-06)) +
           z * w * (Real(-2.50507602534068634195e-08) + z * Real(1.58969099521155010221e-10));
}
constexpr double kS1 = -1.66666666666666324348e-01;

template <class Real>
Real sinKernel(Real x) {
    const Real z = x * x;
    const Real r = sinPolynomial(z, z * z);
    const Real v = z * x;
    return x + v * (kS1 + z * r);
}

template <class Real>
Real sinKernel(Real x, Real y) {
    const Real z = x * x;
    const Real r = sinPolynomial(z, z * z);
    const Real v = z * x;
    return x - ((z * (0.5 * y - v * r) - y) - v * kS1);
}

template <class Real>
Real cosKernel(Real x, Real y) {
    const Real z = x * x;
    Real w = z * z;
    const Real r = z * (Real(4.16666666666666019037e-02) + z * (Real(-1.38888888888741095749e-03) + z * Real(2.48015872894767294178e-05))) +
                   w * w * (Real(-2.75573143513906633035e-07) + z * (Real(2.08757232129817482790e-09) + z * Real(-1.13596475577881948265e-11)));
    const Real hz = 0.5 * z;
    w = 1.0 - hz;
    return w + (((1.0 - w) - hz) + (z * r - x * y));
}

// The reduction's constants: x · 2/π rounded to an integer with the 1.5 · 2^52 shift, π/2 in
// three parts, each with the tail beyond it.
constexpr double kToInt = 1.5 / 2.220446049250313080847e-16;
constexpr double kQuarterPi = 0x1.921fb54442d18p-1;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
constexpr double kPio2_1 = 1.57079632673412561417e+00, kPio2_1t = 6.07710050650619224932e-11;
constexpr double kPio2_2 = 6.07710050630396597660e-11, kPio2_2t = 2.02226624879595063154e-21;
constexpr double kPio2_3 = 2.02226624871116645580e-21, kPio2_3t = 8.47842766036889956997e-32;

// |x|'s high 32 bits: the library's thresholds are written on them.
inline uint32_t highWord(double x) { return static_cast<uint32_t>(bitCast<uint64_t>(x) >> 32) & 0x7fffffffu; }
inline int exponentBits(double x) { return static_cast<int>(bitCast<uint64_t>(x) >> 52 & 0x7ff); }

inline constexpr uint32_t kNoReduction = 0x3fe921fb;    // |x| ~≤ π/4
inline constexpr uint32_t kLargeArgument = 0x413921fb;  // |x| ~≥ 2^20 · π/2 (and inf, NaN)

// x − n · π/2 = y0 + y1 for π/4 < |x| < 2^20 · π/2; returns n.
inline int reduce(double x, uint32_t ix, double& y0, double& y1) {
    // Up to four quarter turns away, x ∓ k · π/2 in two parts, except near π/2, 2π/2, 3π/2 and
    // 4π/2, where that would cancel: the general reduction then.
    int k = 0;
    if (ix <= 0x400f6a7a) {
        if ((ix & 0xfffff) != 0x921fb) k = ix <= 0x4002d97c ? 1 : 2;
    } else if (ix <= 0x401c463b) {
        if (ix <= 0x4015fdbc) k = ix != 0x4012d97c ? 3 : 0;
        else k = ix != 0x401921fb ? 4 : 0;
    }
    if (k != 0) {
        const bool negative = x < 0;
        const double z = negative ? x + k * kPio2_1 : x - k * kPio2_1;
        y0 = negative ? z + k * kPio2_1t : z - k * kPio2_1t;
        y1 = negative ? (z - y0) + k * kPio2_1t : (z - y0) - k * kPio2_1t;
        return negative ? -k : k;
    }
    // n = rint(x · 2/π), then x − n · π/2 in up to three rounds, as the result needs.
    double fn = x * kTwoOverPi + kToInt - kToInt;
    int n = static_cast<int32_t>(fn);
    double r = x - fn * kPio2_1;
    double w = fn * kPio2_1t;
    if (r - w < -kQuarterPi || r - w > kQuarterPi) {
        const int step = r - w < -kQuarterPi ? -1 : 1;
        n += step;
        fn = fn + step;
        r = x - fn * kPio2_1;
        w = fn * kPio2_1t;
    }
    y0 = r - w;
    const int ex = static_cast<int>(ix >> 20);
    if (ex - exponentBits(y0) > 16) {
        double t = r;
        w = fn * kPio2_2;
        r = t - w;
        w = fn * kPio2_2t - ((t - r) - w);
        y0 = r - w;
        if (ex - exponentBits(y0) > 49) {
            t = r;
            w = fn * kPio2_3;
            r = t - w;
            w = fn * kPio2_3t - ((t - r) - w);
            y0 = r - w;
        }
    }
    y1 = (r - y0) - w;
    return n;
}

}  // namespace libm_trig

inline double sine(double x) {
    using namespace libm_trig;
    const uint32_t ix = highWord(x);
    if (ix <= kNoReduction) return ix < 0x3e500000 ? x : sinKernel(x);
    if (ix >= kLargeArgument) return std::sin(x);
    double y0, y1;
    switch (reduce(x, ix, y0, y1) & 3) {
        case 0: return sinKernel(y0, y1);
        case 1: return cosKernel(y0, y1);
        case 2: return -sinKernel(y0, y1);
        default: return -cosKernel(y0, y1);
    }
}

inline double cosine(double x) {
    using namespace libm_trig;
    const uint32_t ix = highWord(x);
    if (ix <= kNoReduction) return ix < 0x3e46a09e ? 1.0 : cosKernel(x, 0.0);
    if (ix >= kLargeArgument) return std::cos(x);
    double y0, y1;
    switch (reduce(x, ix, y0, y1) & 3) {
        case 0: return cosKernel(y0, y1);
        case 1: return -sinKernel(y0, y1);
        case 2: return -cosKernel(y0, y1);
        default: return sinKernel(y0, y1);
    }
}

// sine(x) and cosine(x) with one reduction between them.
inline void sineAndCosine(double x, double& s, double& c) {
    using namespace libm_trig;
    const uint32_t ix = highWord(x);
    if (ix <= kNoReduction) {
        s = ix < 0x3e500000 ? x : sinKernel(x);
        c = ix < 0x3e46a09e ? 1.0 : cosKernel(x, 0.0);
        return;
    }
    if (ix >= kLargeArgument) {
        s = std::sin(x);
        c = std::cos(x);
        return;
    }
    double y0, y1;
    const int n = reduce(x, ix, y0, y1) & 3;
    const double sk = sinKernel(y0, y1);
    const double ck = cosKernel(y0, y1);
    s = n == 0 ? sk : n == 1 ? ck : n == 2 ? -sk : -ck;
    c = n == 0 ? ck : n == 1 ? -sk : n == 2 ? -ck : sk;
}

#if defined(__wasm_simd128__)
// sine() of both lanes. Both at once where both take the general reduction in one or two
// rounds (9π/4 ≤ |x| < 2^20 · π/2, the oscillators' usual case), with no lane branching: the
// second round and both kernels are worked for both lanes and the lane's own picked.
// Otherwise lane by lane.
inline simd128::Doubles sines(simd128::Doubles x) {
    using namespace libm_trig;
    using simd128::Doubles;
    const v128_t ax = wasm_f64x2_abs(x.v);
    const v128_t general = wasm_v128_and(wasm_f64x2_ge(ax, wasm_i64x2_splat(0x401c463c00000000)),
                                         wasm_f64x2_lt(ax, wasm_i64x2_splat(0x413921fb00000000)));
    if (wasm_i64x2_all_true(general)) {
        // x · 2/π + 1.5 · 2^52 holds n in its lowest bits.
        const Doubles shifted = x * kTwoOverPi + kToInt;
        const Doubles fn = shifted - kToInt;
        const Doubles r = x - fn * kPio2_1;
        const Doubles w = fn * kPio2_1t;
        const Doubles y0 = r - w;
        const v128_t ex = wasm_u64x2_shr(ax, 52);
        const auto exponentGap = [&](Doubles y) {
            return wasm_i64x2_sub(ex, wasm_v128_and(wasm_u64x2_shr(y.v, 52), wasm_i64x2_splat(0x7ff)));
        };
        const Doubles w2 = fn * kPio2_2;
        const Doubles r2 = r - w2;
        const Doubles tail2 = fn * kPio2_2t - ((r - r2) - w2);
        const Doubles y02 = r2 - tail2;
        const v128_t second = wasm_i64x2_gt(exponentGap(y0), wasm_i64x2_splat(16));
        // A correction of n (never with rounding to nearest) or a third round: lane by lane.
        const v128_t rare = wasm_v128_or(wasm_f64x2_gt(wasm_f64x2_abs(y0.v), Doubles(kQuarterPi).v),
                                         wasm_v128_and(second, wasm_i64x2_gt(exponentGap(y02), wasm_i64x2_splat(49))));
        if (!wasm_v128_any_true(rare)) {
            const Doubles head(wasm_v128_bitselect(y02.v, y0.v, second));
            const Doubles tail = Doubles(wasm_v128_bitselect(r2.v, r.v, second)) - head -
                                 Doubles(wasm_v128_bitselect(tail2.v, w.v, second));
            const v128_t odd = wasm_i64x2_eq(wasm_v128_and(shifted.v, wasm_i64x2_splat(1)), wasm_i64x2_splat(1));
            const v128_t negate = wasm_i64x2_shl(wasm_v128_and(shifted.v, wasm_i64x2_splat(2)), 62);
            const v128_t value = wasm_v128_bitselect(cosKernel(head, tail).v, sinKernel(head, tail).v, odd);
            return Doubles(wasm_v128_xor(value, negate));
        }
    }
    return Doubles(wasm_f64x2_make(sine(wasm_f64x2_extract_lane(x.v, 0)), sine(wasm_f64x2_extract_lane(x.v, 1))));
}

// sine() and cosine() of both lanes. Both at once where both lie between 2^-26 and 5π/4 (a
// filter's angle, 0 .. π) and away from π/2 and π, where the reduction is at most two quarter
// turns in two parts: the three kernels are worked for both lanes and the lane's own picked.
// Otherwise lane by lane.
inline void sinesAndCosines(simd128::Doubles x, simd128::Doubles& s, simd128::Doubles& c) {
    using namespace libm_trig;
    using simd128::Doubles;
    // The library's thresholds on the high word, as the doubles where they start.
    const auto from = [](uint32_t high) { return Doubles(wasm_i64x2_splat(static_cast<int64_t>(high) << 32)).v; };
    const auto below = [](Doubles a, v128_t b) { return wasm_f64x2_lt(a.v, b); };
    const v128_t nearHalfTurns = wasm_v128_or(
        wasm_v128_and(wasm_f64x2_ge(x.v, from(0x3ff921fb)), below(x, from(0x3ff921fc))),
        wasm_v128_and(wasm_f64x2_ge(x.v, from(0x400921fb)), below(x, from(0x400921fc))));
    const v128_t usual = wasm_v128_andnot(
        wasm_v128_and(wasm_f64x2_ge(x.v, from(0x3e500000)), below(x, from(0x400f6a7b))), nearHalfTurns);
    if (wasm_i64x2_all_true(usual)) {
        // k quarter turns: 0 up to π/4, 1 up to 3π/4, 2 beyond.
        const v128_t one = below(x, from(0x3fe921fc)), two = below(x, from(0x4002d97d));
        const v128_t turns = wasm_v128_bitselect(Doubles(0.0).v, wasm_v128_bitselect(Doubles(1.0).v, Doubles(2.0).v, two), one);
        const Doubles k(turns);
        const Doubles z = x - k * kPio2_1;
        const Doubles y0 = z - k * kPio2_1t;
        const Doubles y1 = (z - y0) - k * kPio2_1t;
        const v128_t plainSine = sinKernel(x).v, sk = sinKernel(y0, y1).v, ck = cosKernel(y0, y1).v;
        const v128_t negSk = wasm_f64x2_neg(sk);
        s = Doubles(wasm_v128_bitselect(plainSine, wasm_v128_bitselect(ck, negSk, two), one));
        c = Doubles(wasm_v128_bitselect(ck, wasm_v128_bitselect(negSk, wasm_f64x2_neg(ck), two), one));
        return;
    }
    double s0, s1, c0, c1;
    sineAndCosine(wasm_f64x2_extract_lane(x.v, 0), s0, c0);
    sineAndCosine(wasm_f64x2_extract_lane(x.v, 1), s1, c1);
    s = Doubles(wasm_f64x2_make(s0, s1));
    c = Doubles(wasm_f64x2_make(c0, c1));
}
#endif

#else

inline double sine(double x) { return std::sin(x); }
inline double cosine(double x) { return std::cos(x); }
inline void sineAndCosine(double x, double& s, double& c) {
    s = std::sin(x);
    c = std::cos(x);
}

#endif
