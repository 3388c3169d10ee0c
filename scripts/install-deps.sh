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

packages=(cmake ninja-build make g++ gzip clang libclang-rt-dev g++-arm-linux-gnueabihf
  time util-linux "${test_packages[@]}")

# Nothing to fetch when every package is installed already (a name without an
# architecture meaning this machine's, or "all"): the index update alone takes
# seconds of every CI run.
missing=$(dpkg-query -W -f '${db:Status-Status} ${Package}:${Architecture}\n' 2>/dev/null |
  awk -v native="$(dpkg --print-architecture)" -v list="${packages[*]}" '
    $1 == "installed" { have[$2] = 1 }
    END {
      n = split(list, names, " ")
      for (i = 1; i <= n; i++) {
        name = names[i]
        if (!(have[name] || have[name ":" native] || have[name ":all"])) print name
      }
    }')
if [ -z "$missing" ] && grep -qx armhf <<<"$(dpkg --print-foreign-architectures)"; then
  echo "install-deps: every package is installed"
  exit 0
fi

$sudo dpkg --add-architecture armhf
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${packages[@]}"
