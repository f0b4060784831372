# libsndfile for the compiler module, built from Debian's source package of the libsndfile1 that
# the native songtool links, unpacked into the build folder once (debian_source.cmake),
# and its own CMake build runs with the same toolchain, without external codec libraries (the
# compiler reads WAV files only). Nothing of it is committed.
include(ExternalProject)

include(${CMAKE_CURRENT_LIST_DIR}/../debian_source.cmake)
set(sndfile_source ${CMAKE_BINARY_DIR}/libsndfile)
debian_source(libsndfile src/sndfile.c ${sndfile_source})

set(sndfile_prefix ${CMAKE_BINARY_DIR}/libsndfile-install)
set(sndfile_library ${sndfile_prefix}/lib/libsndfile.a)
# libsndfile carries its own copy of a GSM 6.10 codec under libgsm's names; in one static
# module the two would collide, so libsndfile's copy is renamed (gsm_names.h).
ExternalProject_Add(sndfile_build
  SOURCE_DIR ${sndfile_source}
  BINARY_DIR ${CMAKE_BINARY_DIR}/libsndfile-build
  INSTALL_DIR ${sndfile_prefix}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=lib
    "-DCMAKE_C_FLAGS=-include ${CMAKE_CURRENT_LIST_DIR}/gsm_names.h -w"
    -DBUILD_SHARED_LIBS=OFF -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_EXPERIMENTAL=OFF
    -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_REGTEST=OFF -DENABLE_CPACK=OFF
    -DENABLE_PACKAGE_CONFIG=OFF -DINSTALL_PKGCONFIG_MODULE=OFF -DINSTALL_MANPAGES=OFF
  BUILD_BYPRODUCTS ${sndfile_library}
  USES_TERMINAL_CONFIGURE OFF)

file(MAKE_DIRECTORY ${sndfile_prefix}/include)
add_library(sndfile STATIC IMPORTED GLOBAL)
set_target_properties(sndfile PROPERTIES IMPORTED_LOCATION ${sndfile_library}
  INTERFACE_INCLUDE_DIRECTORIES ${sndfile_prefix}/include)
add_dependencies(sndfile sndfile_build)
