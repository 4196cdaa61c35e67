# Cross-builds the Windows DLL, its import library, the tool, the examples and
# the tests with Debian's mingw-w64 compilers:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The -posix compilers, because the -win32 ones have no std::mutex or
# std::thread. Everything links statically, so the programs and libslu.dll
# need no mingw runtime DLL beside them: only the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SLU_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SLU_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SLU_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SLU_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SLU_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests and test discovery run the programs under wine when it is there.
find_program(SLU_WINE NAMES wine wine64)
if(SLU_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SLU_WINE})
endif()
