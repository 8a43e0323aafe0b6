# Cross build for 64-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-x86-64-posix).
# Use: cmake -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TW_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model gives std::thread and std::mutex; the win32 one lacks them.
find_program(CMAKE_C_COMPILER NAMES ${TW_MINGW_TRIPLE}-gcc-posix ${TW_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TW_MINGW_TRIPLE}-g++-posix ${TW_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TW_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and tools run under Wine. Its own locale must be UTF-8 or it mangles non-ASCII
# arguments; a prefix of its own keeps the user's ~/.wine out of it. Wine starts without
# address-space randomisation: with it, now and then (about one start in three thousand here)
# the kernel has put something where Wine must map a fixed page, and the program dies before
# main ("failed to map the shared user data: c0000018").
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(TW_WINE NAMES wine)
  find_program(TW_SETARCH NAMES setarch)
  if(TW_WINE)
    if(DEFINED ENV{WINEPREFIX})
      set(TW_WINEPREFIX "$ENV{WINEPREFIX}")
    else()
      set(TW_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
    endif()
    set(TW_FIXED_LAYOUT)
    if(TW_SETARCH)
      set(TW_FIXED_LAYOUT ${TW_SETARCH} -R)
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env WINEDEBUG=-all LC_ALL=C.UTF-8 WINEPREFIX=${TW_WINEPREFIX} ${TW_FIXED_LAYOUT} ${TW_WINE})
  endif()
endif()
