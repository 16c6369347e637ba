# Release builds that give the same bytes for the same sources, wherever the source
# and build folders are and whenever the build runs:
# - no absolute source or build path in objects (__FILE__, debug info, the
#   assembler's file names): both folders are mapped to fixed names;
# - static libraries without time stamps, owners or modes (ar's D);
# - Windows: no link time in the PE header (the linker writes 0). The
#   resources carry no time either (windres writes none).
# Time stamps that tools take from the environment come from
# SOURCE_DATE_EPOCH (scripts/helpdesk-build.sh sets it to the commit's time).
set(_map_flags
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=/veltra
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=/veltra-build
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}=/veltra
  -fmacro-prefix-map=${CMAKE_BINARY_DIR}=/veltra-build)
# Release builds only: debuggers and sanitizer reports of the other builds
# keep finding the sources by their real paths.
add_compile_options("$<$<AND:$<CONFIG:Release>,$<COMPILE_LANGUAGE:C,CXX>>:${_map_flags}>")

foreach(_lang C CXX)
  set(CMAKE_${_lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()

if(VELTRA_PLATFORM STREQUAL "win32")
  add_link_options(-Wl,--no-insert-timestamp)
endif()
