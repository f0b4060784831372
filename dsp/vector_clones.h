// Hot loops built twice, for AVX2 and for plain x86-64, the one to run chosen by the CPU at
// load time (GCC's function multiversioning). Both give the same values: the vector
// instructions round as the scalar ones do, and nothing is contracted or reordered. The
// choice is made by an ifunc resolver while the program is being relocated, before any
// sanitizer runtime is up, so builds with sanitizers or fuzzing instrumentation (which would
// instrument the resolver) get the plain version only. WebAssembly has neither ifuncs nor a
// choice of CPU: there the loops are built once, for the module's own vector instructions
// (simd128), and the macro stands for nothing.
#pragma once

#if defined(LANTERN_NO_CLONES) || defined(__wasm__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LANTERN_VECTOR_CLONES
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LANTERN_VECTOR_CLONES
#endif
#endif
#ifndef LANTERN_VECTOR_CLONES
#define LANTERN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
