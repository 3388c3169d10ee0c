#!/usr/bin/env bash
# Debian packages the build, the tests and the checks need: compilers, the
# armhf cross toolchain and qemu-user, the independent oracles the tests check
# against, the manual page and package tools, and what the device lab runs
# (qemu-system-arm, cpio, kmod). The programs alone need only g++ and cmake.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi

$sudo dpkg --add-architecture armhf
$sudo apt-get update
# libclang-rt-dev: the sanitizer and libFuzzer runtime of the default clang,
# whatever its version. libfdt-dev exists for one architecture at a time: the
# host's, plus the armhf runtime. libc6:armhf and libstdc++6:armhf let
# dpkg-shlibdeps name the armhf package's dependencies.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
  cmake ninja-build make g++ clang libclang-rt-dev googletest \
  g++-arm-linux-gnueabihf qemu-user-static \
  zlib1g-dev zlib1g-dev:armhf libfdt-dev libfdt1:armhf \
  libc6:armhf libstdc++6:armhf \
  device-tree-compiler mtd-utils faketime libfaketime:armhf \
  valgrind time util-linux gzip \
  mandoc lintian dpkg-dev fakeroot reuse devscripts \
  qemu-system-arm cpio kmod
