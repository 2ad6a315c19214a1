# Cross build for the real target's data model: 32-bit ARM, hard float, NEON.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# QV_ARMHF_COMPILER: clang compiling for the target with the cross gcc's
# headers, libraries and start files (CI's armhf stage), or the cross gcc
# (./build.sh build armhf-gcc).
set(QV_ARMHF_COMPILER clang CACHE STRING "Cross compiler of the armhf build: clang or gcc")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_ARMHF_COMPILER)
if(QV_ARMHF_COMPILER STREQUAL "gcc")
  set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
  set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
elseif(QV_ARMHF_COMPILER STREQUAL "clang")
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET arm-linux-gnueabihf)
  set(CMAKE_CXX_COMPILER_TARGET arm-linux-gnueabihf)
else()
  message(FATAL_ERROR "QV_ARMHF_COMPILER must be clang or gcc")
endif()
# -Wno-psabi: the note that GCC 7.1 changed how some aggregates are passed
# concerns mixing objects built by older compilers, which this build never does.
set(QV_ARM_FLAGS "-march=armv7-a -mfpu=neon-vfpv4 -mfloat-abi=hard -Wno-psabi")
set(CMAKE_C_FLAGS_INIT "${QV_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QV_ARM_FLAGS}")

# Debian's multiarch cross location holds the loader and C library; packages
# of the armhf architecture live under /usr/lib/arm-linux-gnueabihf.
set(QV_ARMHF_SYSROOT /usr/arm-linux-gnueabihf)
if(NOT EXISTS ${QV_ARMHF_SYSROOT}/lib/ld-linux-armhf.so.3)
  execute_process(COMMAND arm-linux-gnueabihf-gcc -print-sysroot
                  OUTPUT_VARIABLE QV_ARMHF_SYSROOT OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
# The loader and the C library must come from the same place: the host's
# multiarch libc may be a different build from the cross one, and threads
# crash when the two are mixed.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${QV_ARMHF_SYSROOT}
    -E LD_LIBRARY_PATH=${QV_ARMHF_SYSROOT}/lib)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
