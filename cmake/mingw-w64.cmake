# Cross-builds a Windows morvex.exe with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix) and runs what it builds, the tests among
# them, through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(morvex_mingw x86_64-w64-mingw32)
# The posix thread model: std::thread and std::mutex over winpthreads.
set(CMAKE_C_COMPILER ${morvex_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${morvex_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${morvex_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${morvex_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static, so that no DLL of the compiler's has to stand beside the exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(MORVEX_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVEX_WINE})
