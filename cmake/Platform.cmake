# Which platform implementations the host is built from: "x11" (Linux/X11,
# with the POSIX pieces) or "win32" (Windows, cross-built with mingw-w64).
# Portable code is the same for both; only the files under src/platform/<name>/
# and the system libraries differ.
if(WIN32)
  set(VELTRA_PLATFORM win32)
else()
  set(VELTRA_PLATFORM x11)
endif()
message(STATUS "Host platform: ${VELTRA_PLATFORM}")

# veltra_platform_sources(<out-var> X11 <files...> WIN32 <files...>)
# Puts the current platform's implementation files, as paths under
# src/platform/, into <out-var>. A missing file is an error on Linux. On
# Windows a missing one is recorded in the global property
# VELTRA_MISSING_BACKENDS instead, so the portable parts and their tests can
# be built while a backend is still being written; targets that need every
# backend check veltra_backends_complete() first.
function(veltra_platform_sources out_var)
  cmake_parse_arguments(P "" "" "X11;WIN32" ${ARGN})
  if(VELTRA_PLATFORM STREQUAL "win32")
    set(_names ${P_WIN32})
  else()
    set(_names ${P_X11})
  endif()
  set(_files)
  foreach(_name IN LISTS _names)
    set(_path ${PROJECT_SOURCE_DIR}/src/platform/${_name})
    if(EXISTS ${_path} OR NOT VELTRA_PLATFORM STREQUAL "win32")
      list(APPEND _files ${_path})
    else()
      set_property(GLOBAL APPEND PROPERTY VELTRA_MISSING_BACKENDS src/platform/${_name})
    endif()
  endforeach()
  set(${out_var} ${_files} PARENT_SCOPE)
endfunction()

# veltra_backends_complete(<out-var>): TRUE when no platform file is missing.
function(veltra_backends_complete out_var)
  get_property(_missing GLOBAL PROPERTY VELTRA_MISSING_BACKENDS)
  if(_missing)
    set(${out_var} FALSE PARENT_SCOPE)
  else()
    set(${out_var} TRUE PARENT_SCOPE)
  endif()
endfunction()
