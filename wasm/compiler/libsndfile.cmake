# libsndfile for the compiler module, built from Debian's source package of the libsndfile1 that
# the native songtool links: `apt-get source libsndfile` unpacks it into the build folder once,
# and its own CMake build runs with the same toolchain, without external codec libraries (the
# compiler reads WAV files only). Nothing of it is committed.
include(ExternalProject)

set(sndfile_source ${CMAKE_BINARY_DIR}/libsndfile)
if(NOT EXISTS ${sndfile_source}/src/sndfile.c)
  set(download ${CMAKE_BINARY_DIR}/libsndfile-download)
  file(REMOVE_RECURSE ${download} ${sndfile_source})
  file(MAKE_DIRECTORY ${download})
  message(STATUS "Fetching libsndfile's source: apt-get source libsndfile")
  execute_process(COMMAND apt-get source --quiet libsndfile WORKING_DIRECTORY ${download}
    RESULT_VARIABLE fetched OUTPUT_VARIABLE fetch_output ERROR_VARIABLE fetch_output)
  file(GLOB unpacked LIST_DIRECTORIES true ${download}/libsndfile-*)
  list(FILTER unpacked EXCLUDE REGEX "\\.(tar\\..*|dsc)$")
  if(NOT fetched EQUAL 0 OR NOT unpacked)
    message(FATAL_ERROR "apt-get source libsndfile failed (scripts/install-deps.sh adds the deb-src entry it needs):\n${fetch_output}")
  endif()
  file(RENAME ${unpacked} ${sndfile_source})
  file(REMOVE_RECURSE ${download})
endif()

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
