# Libraries for the Windows build. Debian packages no mingw-w64 builds of the
# header-only libraries, so their headers are taken from the build machine
# through a folder that holds only symlinks to them (never the whole of
# /usr/include, whose C library headers are Linux ones). fmt and
# libjpeg-turbo are cross-built by scripts/lib/cross-libs.sh.
set(_hdr ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_hdr})
foreach(_dir nlohmann boost)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: run scripts/install-deps.sh")
  endif()
  if(NOT EXISTS ${_hdr}/${_dir})
    file(CREATE_LINK /usr/include/${_dir} ${_hdr}/${_dir} SYMBOLIC)
  endif()
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_hdr})

set(_fmt ${PROJECT_SOURCE_DIR}/build/third_party/mingw-fmt)
if(NOT EXISTS ${_fmt}/lib/libfmt.a)
  message(FATAL_ERROR "${_fmt}/lib/libfmt.a is missing: run scripts/install-deps.sh")
endif()
add_library(fmt::fmt STATIC IMPORTED)
set_target_properties(fmt::fmt PROPERTIES IMPORTED_LOCATION ${_fmt}/lib/libfmt.a)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${_fmt}/include)

# Asio and Beast need Winsock.
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${_hdr})
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

set(_jpeg ${PROJECT_SOURCE_DIR}/build/third_party/mingw-libjpeg-turbo)
set(JPEG_INCLUDE_DIR ${_jpeg}/include CACHE PATH "libjpeg-turbo headers for Windows")
set(JPEG_LIBRARY ${_jpeg}/lib/libjpeg.a CACHE FILEPATH "libjpeg-turbo static library for Windows")
if(NOT EXISTS ${JPEG_LIBRARY})
  message(FATAL_ERROR "${JPEG_LIBRARY} is missing: run scripts/install-deps.sh")
endif()

# Windows 10 API level, wide-character Win32 calls, and no min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)

# windres, for the executable's resources.
enable_language(RC)
