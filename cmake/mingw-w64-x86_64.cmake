# Cross-builds the Windows programs with the Debian mingw-w64 compilers. The posix threads variant
# is the one whose libstdc++ has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CD_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CD_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CD_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${CD_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CD_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in statically, so a program runs from its folder alone (and under Wine)
# without the compiler's runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

