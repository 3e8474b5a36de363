# The Windows toolchain for 32-bit Windows: MinGW-w64's i686 compilers (Debian's mingw-w64
# packages). The unit's modules are 32-bit, so the 32-bit PE DLLs are linked and run (under
# 32-bit Wine) beside the 64-bit ones.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(NORVANE_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
