# Cross-builds the 32-bit Windows DLL (PE32), for 32-bit test executives and
# LabVIEW, with Debian's mingw-w64 compilers (g++-mingw-w64-i686); its
# programs run under wine32 (wine32:i386):
#   cmake -S . -B build-windows32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(SLU_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
