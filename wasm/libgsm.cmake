# libgsm for the module, compiled from Debian's source package of the libgsm1 that the native
# build links: `apt-get source libgsm` (which needs a deb-src entry and dpkg-dev:
# scripts/install-deps.sh) unpacks it into the build folder once. Nothing of it is committed.
set(gsm_source ${CMAKE_BINARY_DIR}/libgsm)
if(NOT EXISTS ${gsm_source}/src/gsm_decode.c)
  set(download ${CMAKE_BINARY_DIR}/libgsm-download)
  file(REMOVE_RECURSE ${download} ${gsm_source})
  file(MAKE_DIRECTORY ${download})
  message(STATUS "Fetching libgsm's source: apt-get source libgsm")
  execute_process(COMMAND apt-get source --quiet libgsm WORKING_DIRECTORY ${download}
    RESULT_VARIABLE fetched OUTPUT_VARIABLE fetch_output ERROR_VARIABLE fetch_output)
  file(GLOB unpacked LIST_DIRECTORIES true ${download}/libgsm-*)
  list(FILTER unpacked EXCLUDE REGEX "\\.(tar\\..*|dsc)$")
  if(NOT fetched EQUAL 0 OR NOT unpacked)
    message(FATAL_ERROR "apt-get source libgsm failed (scripts/install-deps.sh adds the deb-src entry it needs):\n${fetch_output}")
  endif()
  file(RENAME ${unpacked} ${gsm_source})
  file(REMOVE_RECURSE ${download})
endif()

# The library's sources (its Makefile's GSM_SOURCES) with the defines Debian builds it with on
# amd64, so that it decodes the same samples as the native build's libgsm1.
set(gsm_files add code debug decode long_term lpc preprocess rpe gsm_destroy gsm_decode gsm_encode
  gsm_explode gsm_implode gsm_create gsm_print gsm_option short_term table)
list(TRANSFORM gsm_files PREPEND ${gsm_source}/src/)
list(TRANSFORM gsm_files APPEND .c)
add_library(gsm STATIC ${gsm_files})
target_compile_definitions(gsm PRIVATE SASR WAV49 USE_FLOAT_MUL NeedFunctionPrototypes=1)
target_include_directories(gsm PRIVATE ${gsm_source}/inc)
# Not our code: its warnings are its own.
target_compile_options(gsm PRIVATE -w)
# The engine includes <gsm/gsm.h>, as Debian installs it.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/libgsm-include/gsm)
file(CREATE_LINK ${gsm_source}/inc/gsm.h ${CMAKE_BINARY_DIR}/libgsm-include/gsm/gsm.h COPY_ON_ERROR SYMBOLIC)
target_include_directories(gsm INTERFACE ${CMAKE_BINARY_DIR}/libgsm-include)
