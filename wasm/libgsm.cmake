# libgsm for the module, compiled from Debian's source package of the libgsm1 that the native
# build links, unpacked into the build folder once (debian_source.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
set(gsm_source ${CMAKE_BINARY_DIR}/libgsm)
debian_source(libgsm src/gsm_decode.c ${gsm_source})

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
