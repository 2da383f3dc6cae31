# Cross build for the 32-bit ARM target against its own C library, uClibc-ng, with
# Debian's arm-linux-gnueabi compiler. cmake/uclibc-sysroot.sh builds the library
# into the build folder the first time (a few minutes, once); later configures reuse
# it. Programs run under qemu-arm with uClibc's loader and that sysroot.
#
# The compiler knows only glibc: its default include folder mixes glibc's headers in
# and its driver adds glibc's start files and library folders. So nothing of its
# defaults is used: the headers are uClibc's (and the kernel's, copied beside them)
# after the compiler's own, and every start file and library is named by its file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

# -DZEL_UCLIBC_SYSROOT=<folder> builds against a uClibc-ng sysroot made elsewhere (the
# device's own): its lib/ and usr/lib/ with the loader, libc and start files, and
# usr/include with the kernel headers. Without it the sysroot is built here. Both
# variables are seen by the compiler checks too, which run in folders of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEL_UCLIBC_SYSROOT ZEL_UCLIBC_DIR)
if(NOT ZEL_UCLIBC_SYSROOT)
  if(NOT ZEL_UCLIBC_DIR)
    set(ZEL_UCLIBC_DIR ${CMAKE_BINARY_DIR}/uclibc)
  endif()
  set(ZEL_UCLIBC_SYSROOT ${ZEL_UCLIBC_DIR}/sysroot)
  if(NOT EXISTS ${ZEL_UCLIBC_SYSROOT}/.built)
    message(STATUS "Building uClibc-ng into ${ZEL_UCLIBC_SYSROOT} (once per build folder)")
    execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/uclibc-sysroot.sh ${ZEL_UCLIBC_DIR}
                    RESULT_VARIABLE zel_uclibc_rc)
    if(NOT zel_uclibc_rc EQUAL 0)
      message(FATAL_ERROR "uClibc-ng did not build (see ${ZEL_UCLIBC_DIR}/build.log)")
    endif()
  endif()
endif()

execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE zel_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE zel_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpversion
                OUTPUT_VARIABLE zel_gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(zel_gcc_lib ${zel_libgcc} DIRECTORY)
# libstdc++'s headers only: the library uses <cstdint> and the like, never its runtime.
set(zel_cxx_include /usr/arm-linux-gnueabi/include/c++/${zel_gcc_version})

set(zel_c_include "-nostdinc -isystem ${zel_gcc_include} -isystem ${ZEL_UCLIBC_SYSROOT}/usr/include")
set(CMAKE_C_FLAGS_INIT "${zel_c_include}")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${zel_cxx_include} -isystem ${zel_cxx_include}/arm-linux-gnueabi -isystem ${zel_cxx_include}/backward ${zel_c_include}")

set(zel_lib ${ZEL_UCLIBC_SYSROOT}/usr/lib)
set(zel_start_shared "-nostdlib ${zel_lib}/crti.o ${zel_gcc_lib}/crtbeginS.o")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=/lib/ld-uClibc.so.0 ${zel_lib}/Scrt1.o ${zel_start_shared}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${zel_start_shared}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${zel_start_shared}")
# libpthread lives inside libc.so.0; the loader defines __stack_chk_guard for code
# built with the stack protector.
set(zel_end
    "${ZEL_UCLIBC_SYSROOT}/lib/libc.so.0 ${zel_lib}/uclibc_nonshared.a"
    "${zel_lib}/libpthread_nonshared.a ${zel_libgcc}"
    "-Wl,--as-needed ${ZEL_UCLIBC_SYSROOT}/lib/ld-uClibc.so.1 -Wl,--no-as-needed"
    "${zel_gcc_lib}/crtendS.o ${zel_lib}/crtn.o")
list(JOIN zel_end " " zel_end)
set(CMAKE_C_STANDARD_LIBRARIES "${zel_end}")
set(CMAKE_CXX_STANDARD_LIBRARIES "${zel_end}")

set(CMAKE_FIND_ROOT_PATH ${ZEL_UCLIBC_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${ZEL_UCLIBC_SYSROOT})
# What the imports check compares the libraries with.
set(ZEL_C_LIBRARY_SONAME libc.so.0)
