#!/usr/bin/env bash
# Debian packages the build and the tests need: compilers, the armhf cross
# toolchain and qemu-user, and the independent oracles the tests check against.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi

$sudo dpkg --add-architecture armhf
$sudo apt-get update
# libfdt-dev exists for one architecture at a time: the host's, plus the armhf runtime.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
  cmake ninja-build g++ clang libclang-rt-14-dev googletest \
  g++-arm-linux-gnueabihf qemu-user-static \
  zlib1g-dev zlib1g-dev:armhf libfdt-dev libfdt1:armhf \
  device-tree-compiler mtd-utils faketime libfaketime:armhf \
  valgrind time util-linux gzip
