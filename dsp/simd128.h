// The few steps the WebAssembly versions of the hot loops are written with: four float32
// values widened to two pairs of doubles, two pairs of doubles rounded to four floats. The
// module's compiler does not vectorize conversions between float and double by itself (it
// converts one value at a time), so the loops that convert write them out with these. Each
// is exact or rounds to nearest-even like its scalar conversion.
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

// Floats 0 and 1 of four, as doubles.
inline v128_t lowDoubles(v128_t floats) { return wasm_f64x2_promote_low_f32x4(floats); }

// Floats 2 and 3 of four, as doubles.
inline v128_t highDoubles(v128_t floats) {
    return wasm_f64x2_promote_low_f32x4(wasm_i64x2_shuffle(floats, floats, 1, 1));
}

// Two pairs of doubles rounded to four floats: low's two, then high's. The empty statements
// keep the compiler from folding a rounding and a widening that follows it into one
// conversion of a pair, which it would carry out one value at a time.
inline v128_t roundedFloats(v128_t low, v128_t high) {
    v128_t floats = wasm_i64x2_shuffle(wasm_f32x4_demote_f64x2_zero(low), wasm_f32x4_demote_f64x2_zero(high), 0, 2);
    __asm__("" : "+r"(floats));
    return floats;
}

inline v128_t loadFloats(const float* p) { return wasm_v128_load(p); }
inline v128_t loadDoubles(const double* p) { return wasm_v128_load(p); }
inline void storeFloats(float* p, v128_t floats) { wasm_v128_store(p, floats); }

}  // namespace simd128

#endif
