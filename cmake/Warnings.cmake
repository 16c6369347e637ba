add_library(veltra_warnings INTERFACE)
target_compile_options(veltra_warnings INTERFACE -Wall -Wextra -Wshadow -Werror)
# GCC 12 reports false -Wrestrict overlaps inside std::string at -O2/-O3
# (GCC bug 105651); the warning stays on, it just does not fail the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(veltra_warnings INTERFACE -Wno-error=restrict)
endif()
