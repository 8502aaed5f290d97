# Cross build for 32-bit ARM Linux (hard float) with Debian's cross compilers
# (g++-arm-linux-gnueabihf); test programs run under qemu-user (qemu-arm).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(GSENSOR_CROSS_TRIPLE arm-linux-gnueabihf)
set(GSENSOR_CROSS_SYSROOT /usr/${GSENSOR_CROSS_TRIPLE})

# Debian's cross compilers unless other ones were named (-DCMAKE_C_COMPILER=clang
# takes the target from CMAKE_<LANG>_COMPILER_TARGET).
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${GSENSOR_CROSS_TRIPLE}-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${GSENSOR_CROSS_TRIPLE}-g++)
endif()
set(CMAKE_C_COMPILER_TARGET ${GSENSOR_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${GSENSOR_CROSS_TRIPLE})

# Libraries and headers: the cross toolchain's own root, and the target's Debian
# packages (libmicrohttpd-dev:armhf, libgnutls28-dev:armhf, libcrypt-dev:armhf)
# in the multiarch folders under / (/usr/lib/arm-linux-gnueabihf,
# /usr/include/arm-linux-gnueabihf), searched before the common ones.
set(CMAKE_LIBRARY_ARCHITECTURE ${GSENSOR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${GSENSOR_CROSS_SYSROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Firmware images are built at -O2. GCC 12 at -O3 also reports false
# -Warray-bounds errors inside libstdc++'s vector code.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")

# pkg-config reads the target's .pc files only (the multiarch folder and the
# architecture-independent ones): a host library must not land in an ARM link.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${GSENSOR_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The FreeIPMI transport is for host builds that reach real BMCs.
set(GSENSOR_FREEIPMI OFF CACHE STRING "FreeIPMI transport: ON, OFF or AUTO")

# ctest and gtest_discover_tests start every test program through this. The
# programs run on the cross toolchain's C library, the one they were linked
# against: qemu takes the dynamic loader from -L, and LD_LIBRARY_PATH keeps that
# loader from taking the libc of Debian's armhf packages (libc6:armhf, which the
# target's -dev packages bring) from the multiarch folder, where it searches
# first: a loader and a libc of two builds crash at the first thread. Libraries
# only the multiarch folder has are found there still. The target has no
# LeakSanitizer under qemu, so it stays off should a sanitizer runtime be
# linked in.
find_program(GSENSOR_QEMU_ARM NAMES qemu-arm qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${GSENSOR_QEMU_ARM};-L;${GSENSOR_CROSS_SYSROOT};-E;LD_LIBRARY_PATH=${GSENSOR_CROSS_SYSROOT}/lib;-E;ASAN_OPTIONS=detect_leaks=0")
