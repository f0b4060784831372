// The bits of one value read as another type of the same size (std::bit_cast). The libc++ of
// the WebAssembly toolchain has no std::bit_cast; its compiler has the builtin that
// std::bit_cast is made of, so there the builtin stands in.
#pragma once

#include <bit>

template <class To, class From>
constexpr To bitCast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From), "bitCast needs types of the same size");
#if defined(__cpp_lib_bit_cast)
    return std::bit_cast<To>(from);
#else
    return __builtin_bit_cast(To, from);
#endif
}
