# The Windows toolchain for 32-bit Windows: MinGW-w64's i686 compilers (Debian's mingw-w64
# packages). The unit's modules are 32-bit, so the 32-bit PE DLLs are linked and run (under
# 32-bit Wine) beside the 64-bit ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(NORVANE_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${NORVANE_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${NORVANE_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${NORVANE_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${NORVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
