#!/bin/sh
# Builds the uClibc-ng C library for 32-bit ARM (EABI, soft float, little endian) from
# Debian's uclibc-source tarball into DIR/sysroot, for the uclibc preset: the target's
# own C library, its loader and its headers, with the kernel headers beside them.
# The build takes minutes and runs on one core, so it happens once per DIR: a stamp
# file marks a finished sysroot, and a second call returns at once.
#
#   cmake/uclibc-sysroot.sh DIR [TARBALL]
set -eu

dir=$1
tarball=${2:-/usr/src/uClibc-ng-1.0.35.tar.xz}
cross=arm-linux-gnueabi-
sysroot=$dir/sysroot
stamp=$sysroot/.built

[ -f "$stamp" ] && exit 0

[ -f "$tarball" ] || { echo "uclibc-sysroot: $tarball missing (Debian package uclibc-source)" >&2; exit 1; }
command -v ${cross}gcc >/dev/null || { echo "uclibc-sysroot: ${cross}gcc missing" >&2; exit 1; }

rm -rf "$dir/src" "$dir/kernel" "$sysroot"
mkdir -p "$dir/src" "$dir/kernel/include" "$sysroot"
dir=$(cd "$dir" && pwd)
sysroot=$dir/sysroot

# The kernel headers are exactly the files of linux-libc-dev-armel-cross: the cross
# compiler's include folder holds glibc's headers too, which must not leak in.
kernel=$dir/kernel/include
dpkg -L linux-libc-dev-armel-cross | while read -r path; do
  case $path in
  /usr/arm-linux-gnueabi/include/*)
    [ -f "$path" ] || continue
    rel=${path#/usr/arm-linux-gnueabi/include/}
    mkdir -p "$kernel/$(dirname "$rel")"
    cp "$path" "$kernel/$rel"
    ;;
  esac
done
[ -f "$kernel/linux/version.h" ] || { echo "uclibc-sysroot: no kernel headers (linux-libc-dev-armel-cross)" >&2; exit 1; }

tar -xf "$tarball" -C "$dir/src" --strip-components=1
cd "$dir/src"

# What the target runs: EABI, soft float as Debian's armel, NPTL with TLS, shared
# libraries, the stack protector. The loader must read GNU hash tables (the cross
# gcc links with --hash-style=gnu); it has no ld.so.cache, since under qemu-arm it
# would be handed the host's. It follows RUNPATH, a program's own too, as glibc's
# does: the test programs find the libraries of the build folder so.
cat > extra/Configs/defconfigs/arm/zel_defconfig <<CONFIG
TARGET_arm=y
CONFIG_ARM_EABI=y
CONFIG_GENERIC_ARM=y
ARCH_WANTS_LITTLE_ENDIAN=y
# UCLIBC_HAS_FPU is not set
UCLIBC_HAS_FLOATS=y
UCLIBC_HAS_THREADS_NATIVE=y
HAVE_SHARED=y
DOPIC=y
LDSO_GNU_HASH_SUPPORT=y
# LDSO_CACHE_SUPPORT is not set
LDSO_RUNPATH=y
LDSO_RUNPATH_OF_EXECUTABLE=y
UCLIBC_HAS_SSP=y
UCLIBC_HAS_LFS=y
UCLIBC_HAS_STDIO_FUTEXES=y
KERNEL_HEADERS="$kernel"
CROSS_COMPILER_PREFIX="$cross"
RUNTIME_PREFIX="/"
DEVEL_PREFIX="/usr/"
CONFIG

make ARCH=arm zel_defconfig >/dev/null
for option in TARGET_arm CONFIG_ARM_EABI UCLIBC_HAS_THREADS_NATIVE HAVE_SHARED DOPIC \
  LDSO_GNU_HASH_SUPPORT LDSO_RUNPATH LDSO_RUNPATH_OF_EXECUTABLE UCLIBC_HAS_SSP; do
  grep -qx "$option=y" .config || { echo "uclibc-sysroot: $option did not stick" >&2; exit 1; }
done
! grep -qx 'UCLIBC_HAS_FPU=y' .config || { echo "uclibc-sysroot: FPU on" >&2; exit 1; }
! grep -qx 'LDSO_CACHE_SUPPORT=y' .config || { echo "uclibc-sysroot: ld.so.cache on" >&2; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
make -j"$jobs" ARCH=arm CROSS_COMPILER_PREFIX=$cross >"$dir/build.log" 2>&1 ||
  { tail -n 40 "$dir/build.log" >&2; exit 1; }
make ARCH=arm CROSS_COMPILER_PREFIX=$cross PREFIX="$sysroot" install >>"$dir/build.log" 2>&1 ||
  { tail -n 40 "$dir/build.log" >&2; exit 1; }

# uClibc installs no kernel headers of its own: its headers include them.
cp -R "$kernel/." "$sysroot/usr/include/"
cd "$dir" && rm -rf "$dir/src"
touch "$stamp"
