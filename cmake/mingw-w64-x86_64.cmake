# Cross compiling for 64-bit Windows with Debian's MinGW-w64 compilers, in
# their POSIX thread flavour (std::thread and the C++ runtime's threads over
# winpthreads, as Qt needs them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(KOLMIR_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KOLMIR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOLMIR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KOLMIR_MINGW_TRIPLET}-windres)

# Libraries and headers only from the Windows side; programs from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KOLMIR_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
