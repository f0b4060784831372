# The WebAssembly build (included by the top-level CMakeLists.txt when the toolchain is
# emscripten's): the engine's layers with the module's code settings, libgsm from Debian's
# source package, and the module with its loader (wasm/CMakeLists.txt). wasm/build.sh
# configures it.

# Every source: the vector instructions of WebAssembly (simd128) for the loops that the
# native build clones for AVX2, and WebAssembly's own exceptions, so that an allocation that
# fails throws std::bad_alloc up to the library, which answers LANTERN_ERROR_MEMORY, instead
# of aborting the module. -ffp-contract=off and the rest come from the top level.
add_compile_options(-msimd128 -fwasm-exceptions)
add_link_options(-fwasm-exceptions)

include(wasm/libgsm.cmake)
add_subdirectory(dsp)
add_subdirectory(song)
add_subdirectory(machines)
add_subdirectory(engine)
add_subdirectory(wasm)
