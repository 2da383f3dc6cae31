# Cross build for the 32-bit ARM target with Debian's arm-linux-gnueabi toolchain.
# Test programs run under qemu-arm with the target's C library as sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

set(ZEL_ARM_SYSROOT /usr/arm-linux-gnueabi)
# Debian's cross compiler searches the host's /usr/include last, so a header that
# only the host has would be found there: a sysroot for compiling turns that folder
# into ${ZEL_ARM_SYSROOT}/usr/include, which does not exist. Linking goes on without
# one, as glibc's linker scripts there name their libraries by absolute path.
set(CMAKE_SYSROOT_COMPILE ${ZEL_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${ZEL_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# A project that builds against an install tree outside the sysroot may widen these.
foreach(kind LIBRARY INCLUDE PACKAGE)
  if(NOT DEFINED CMAKE_FIND_ROOT_PATH_MODE_${kind})
    set(CMAKE_FIND_ROOT_PATH_MODE_${kind} ONLY)
  endif()
endforeach()

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${ZEL_ARM_SYSROOT})
