# The unit's CPU: 32-bit ARM (hard-float EABI), cross-compiled with Debian's arm-linux-gnueabihf
# compiler against the armhf libraries of multiarch (/usr/lib/arm-linux-gnueabihf). Programs the
# build or the tests run go through qemu-user. Its root for the ARM dynamic loader and libraries
# is / (the multiarch ones, /lib/ld-linux-armhf.so.3 and /usr/lib/arm-linux-gnueabihf): the
# libraries we link (SQLite, GoogleTest) are multiarch's, and the loader must be of the same
# C library build as libc.so.6; the cross toolchain's own copy (/usr/arm-linux-gnueabihf/lib)
# can be of another Debian revision, and a loader of one with the C library of the other crashes.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(NORVANE_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${NORVANE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${NORVANE_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${NORVANE_CROSS_TRIPLE})
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)

# The libraries and CMake packages are the armhf ones of multiarch, under the ordinary prefix
# (/usr/lib/arm-linux-gnueabihf); the header-only ones are architecture-independent. The host's
# own libraries (/usr/lib/x86_64-linux-gnu) are never on the search path for this architecture.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
# pkg-config reads the armhf .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${NORVANE_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# GCC notes, for every std::map iterator passed by value, that the ARM calling convention of
# such arguments changed in GCC 7.1; everything here is built by one compiler, so the notes are
# noise.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
