// What the WebAssembly versions of the hot loops are written with: pairs of doubles with the
// scalar code's arithmetic, four float32 values widened to two pairs, two pairs rounded to
// four floats. The module's compiler does not vectorize conversions between float and double
// by itself (it converts one value at a time), so the loops that convert write them out with
// these. Each conversion is exact or rounds to nearest-even like its scalar one.
//
// A step whose operands are both float32 values and whose double result is rounded straight
// to float32, f32(a + b) (or −, ×, ÷), runs as the float32 operation, four values at a time:
// a double holds more than twice float32's precision plus two bits (53 ≥ 2 × 24 + 2), so
// rounding to double and then to float32 gives the float32 operation's own result. The
// compiler makes the same change in the scalar code.
#pragma once

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>

namespace simd128 {

// Two doubles with the scalar code's arithmetic written as it reads: a + b × c is one
// multiplication and one addition of each lane, in that order, nothing fused or reordered.
// A constant stands for itself in both lanes.
struct Doubles {
    v128_t v;
    Doubles(double d) : v(wasm_f64x2_splat(d)) {}
    explicit Doubles(v128_t lanes) : v(lanes) {}
};
inline Doubles operator+(Doubles a, Doubles b) { return Doubles(wasm_f64x2_add(a.v, b.v)); }
inline Doubles operator-(Doubles a, Doubles b) { return Doubles(wasm_f64x2_sub(a.v, b.v)); }
inline Doubles operator*(Doubles a, Doubles b) { return Doubles(wasm_f64x2_mul(a.v, b.v)); }
inline Doubles operator/(Doubles a, Doubles b) { return Doubles(wasm_f64x2_div(a.v, b.v)); }
inline Doubles operator-(Doubles a) { return Doubles(wasm_f64x2_neg(a.v)); }

// Floats 0 and 1 of four, as doubles.
inline Doubles lowDoubles(v128_t floats) { return Doubles(wasm_f64x2_promote_low_f32x4(floats)); }

// Floats 2 and 3 of four, as doubles.
inline Doubles highDoubles(v128_t floats) {
    return Doubles(wasm_f64x2_promote_low_f32x4(wasm_i64x2_shuffle(floats, floats, 1, 1)));
}

// Two pairs of doubles rounded to four floats: low's two, then high's. The empty statement
// keeps the compiler from folding a rounding and a widening that follows it into one
// conversion of a pair, which it would carry out one value at a time.
inline v128_t roundedFloats(Doubles low, Doubles high) {
    v128_t floats = wasm_i64x2_shuffle(wasm_f32x4_demote_f64x2_zero(low.v), wasm_f32x4_demote_f64x2_zero(high.v), 0, 2);
    __asm__("" : "+r"(floats));
    return floats;
}

// f32() of both lanes: rounded to float32 and widened back (the empty statement as above).
inline Doubles f32(Doubles x) {
    v128_t floats = wasm_f32x4_demote_f64x2_zero(x.v);
    __asm__("" : "+r"(floats));
    return Doubles(wasm_f64x2_promote_low_f32x4(floats));
}

inline v128_t loadFloats(const float* p) { return wasm_v128_load(p); }
inline Doubles loadDoubles(const double* p) { return Doubles(wasm_v128_load(p)); }
inline void storeFloats(float* p, v128_t floats) { wasm_v128_store(p, floats); }

}  // namespace simd128

#endif
