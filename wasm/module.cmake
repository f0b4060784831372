# The WebAssembly build (included by the top-level CMakeLists.txt when the toolchain is
# emscripten's): the engine's layers with the module's code settings, libgsm from Debian's
# source package, the C library, and the module with its loader (wasm/CMakeLists.txt).
# wasm/build.sh configures it.

# Every source: the vector instructions of WebAssembly (simd128) for the loops that the
# native build clones for AVX2, and WebAssembly's own exceptions, so that an allocation that
# fails throws std::bad_alloc up to the library, which answers LANTERN_ERROR_MEMORY, instead
# of aborting the module. -ffp-contract=off and the rest come from the top level. -O2, -O3,
# -O3 with -flto, and builds without simd128 or without wasm exceptions rendered within 5 % of
# each other in node: the mixed float/double loops keep their conversions scalar (clang 14
# does not vectorize f64 to f32), so the flags move little. -O3 it is.
set(CMAKE_CXX_FLAGS_RELEASE "-O3")
set(CMAKE_C_FLAGS_RELEASE "-O3")
add_compile_options(-msimd128 -fwasm-exceptions)
add_link_options(-fwasm-exceptions)

include(wasm/libgsm.cmake)
add_subdirectory(dsp)
add_subdirectory(song)
add_subdirectory(machines)
add_subdirectory(engine)
add_subdirectory(lib)
# The library compiles the layers' sources into its own objects: the layers' own targets are
# only its source lists here.
set_target_properties(dsp song machines engine PROPERTIES EXCLUDE_FROM_ALL ON)
# One module, nothing loaded beside it: position-independent code would only cost.
set_target_properties(lantern_engine_objects lantern_api_objects PROPERTIES POSITION_INDEPENDENT_CODE OFF)
# The natively built library finds <gsm/gsm.h> among the system's headers; here it is libgsm's.
target_link_libraries(lantern_engine_objects PRIVATE gsm)
add_subdirectory(wasm)
# Beside it, songtool's source compiler as a module of its own, for the web studio.
add_subdirectory(wasm/compiler)
