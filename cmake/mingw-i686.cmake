# Cross build of the 32-bit Windows program with Debian's mingw-w64
# (g++-mingw-w64-i686, mingw-w64-tools); ctest runs its tests under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The win32 thread model: the posix one links winpthread, which imports
# GetTickCount64 and so needs Vista. The program must run on XP SP3 as well,
# so the headers are held to what XP offers (_WIN32_WINNT 0x0501).
set(_brindlewick_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_brindlewick_triple}-gcc-win32)
set(CMAKE_CXX_COMPILER ${_brindlewick_triple}-g++-win32)
set(CMAKE_RC_COMPILER ${_brindlewick_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_brindlewick_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime, so that brindlewick.exe runs alone, with no libgcc,
# libstdc++ or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0501 -DWINVER=0x0501")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0501 -DWINVER=0x0501")

# Each test process gets a throw-away prefix inside the build tree and a quiet
# Wine; mscoree and mshtml are off so that making the prefix never asks for
# Mono or Gecko.
set(BRINDLEWICK_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the tests")
set(BRINDLEWICK_WINE_ENVIRONMENT
    "WINEPREFIX=${BRINDLEWICK_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")
set(CMAKE_CROSSCOMPILING_EMULATOR env ${BRINDLEWICK_WINE_ENVIRONMENT} wine)
