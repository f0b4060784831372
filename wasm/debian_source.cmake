# debian_source(PACKAGE MARKER DESTINATION): unpacks Debian's source package PACKAGE into
# DESTINATION once (`apt-get source`, which needs a deb-src entry and dpkg-dev:
# scripts/install-deps.sh), unless DESTINATION/MARKER is already there. Nothing of it is committed.
function(debian_source package marker destination)
  if(EXISTS ${destination}/${marker})
    return()
  endif()
  set(download ${destination}-download)
  file(REMOVE_RECURSE ${download} ${destination})
  file(MAKE_DIRECTORY ${download})
  message(STATUS "Fetching ${package}'s source: apt-get source ${package}")
  execute_process(COMMAND apt-get source --quiet ${package} WORKING_DIRECTORY ${download}
    RESULT_VARIABLE fetched OUTPUT_VARIABLE fetch_output ERROR_VARIABLE fetch_output)
  file(GLOB unpacked LIST_DIRECTORIES true ${download}/${package}-*)
  list(FILTER unpacked EXCLUDE REGEX "\\.(tar\\..*|dsc)$")
  if(NOT fetched EQUAL 0 OR NOT unpacked)
    message(FATAL_ERROR "apt-get source ${package} failed (scripts/install-deps.sh adds the deb-src entry it needs):\n${fetch_output}")
  endif()
  file(RENAME ${unpacked} ${destination})
  file(REMOVE_RECURSE ${download})
endfunction()
