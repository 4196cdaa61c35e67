# What both mingw-w64 toolchain files share; each sets SLU_MINGW_TRIPLET and
# CMAKE_SYSTEM_PROCESSOR first and then includes this file.
# The -posix compilers, because the -win32 ones have no std::mutex or
# std::thread. Everything links statically, so the programs and libslu.dll
# need no mingw runtime DLL beside them: only the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)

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

# Tests and test discovery run the programs under wine when it is there,
# through cmake/wine-run, which fails a program that printed nothing at all:
# a wine without the program's architecture starts it and ends it at once
# with status 0 and no output, which would otherwise pass.
find_program(SLU_WINE NAMES wine wine64)
if(SLU_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${SLU_WINE})
endif()
