# Cross-build for 64-bit Windows with Debian's mingw-w64 (the -posix compiler,
# so std::thread and friends work). Used by the win-* presets and by the
# cross-builds of libjpeg-turbo and fmt in scripts/lib/cross-libs.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

# Search only the cross root for libraries and headers; programs come from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: the C++ runtime, libgcc and winpthread are
# linked in, so nothing but system DLLs is needed beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Asio and Beast in one translation unit exceed the COFF section limit of a
# debug build.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")
