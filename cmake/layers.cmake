# Include roots by layer. Sources include headers by their path from the project's root
# ("dsp/biquad.h"), but no target sees the root itself: each layer gets a folder of its own in
# the build tree holding one link, named like the layer's folder, to that folder. A target sees
# the roots of the layers it links, and nothing else.

# lantern_layer(TARGET FOLDER [HEADERS h1 h2 ...]): TARGET publishes FOLDER (a path from the
# project's root, such as "tools/songtool/play"). With HEADERS, only those files of FOLDER are
# published (for a folder whose sub-folders are layers of their own).
function(lantern_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 LAYER "" "" "HEADERS")
  string(REPLACE "/" "_" root_name ${folder})
  set(root ${PROJECT_BINARY_DIR}/layers/${root_name})
  if(LAYER_HEADERS)
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header ${LAYER_HEADERS})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# The engine's sources are built for speed: loops whose iterations are independent are
# vectorized wherever the cost model finds it pays (GCC's -O2 default tries only the cheapest
# loops). Vector arithmetic rounds like the scalar code, and no reduction is reordered (no
# -ffast-math), so the bytes stay the same; the hot kernels are built for AVX2 and for plain
# x86-64, chosen at run time.
function(lantern_engine_code target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fvect-cost-model=dynamic)
  endif()
endfunction()
