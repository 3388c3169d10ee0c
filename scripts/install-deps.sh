#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# Debian packages for every build and test: the compilers (g++, clang with its
# sanitizer and libFuzzer runtime for the sanitize preset, the armhf cross
# compiler), CMake and Ninja, GNU time for the benchmarks, and the test
# packages of scripts/test-packages.txt. The programs alone need only g++,
# cmake and gzip.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
mapfile -t test_packages < <(awk '!/^#/ && NF { print $1 }' "$(dirname "$0")/test-packages.txt")

$sudo dpkg --add-architecture armhf
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
  cmake ninja-build make g++ gzip clang libclang-rt-dev g++-arm-linux-gnueabihf \
  time util-linux "${test_packages[@]}"
