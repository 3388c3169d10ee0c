#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# The programs build and install with a compiler and CMake alone, the way
# integrators and firmware build systems take them:
#   cmake -B build -DBUILD_TESTING=OFF && cmake --build build &&
#   DESTDIR=... cmake --install build
# for this machine and with the armhf toolchain file, on a view of this
# machine where every file of the test packages is hidden (an overlay with
# whiteouts over /usr, in a private mount namespace). There, a configure
# with tests on must stop and name the missing packages, and a parent
# project that has tests of its own must build this one without its tests.
# Needs root; without it, ends with status 77, which CTest counts as skipped.
set -euo pipefail
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
self=$(realpath "$0")
cd "$(dirname "$self")/../.."

programs=(bootvars fitslim eccprobe volprobe holdreboot)
pages=(man1/bootvars.1.gz man1/fitslim.1.gz man1/eccprobe.1.gz man1/volprobe.1.gz
       man8/holdreboot.8.gz)

fail() { echo "plain build: $*" >&2; exit 1; }

# Installed programs: all there, for the right machine, linking only the
# standard C and C++ libraries.
check_install() {  # <root> <ELF machine, as readelf names it>
  local root=$1 machine=$2 program page library
  for program in "${programs[@]}"; do
    local file=$root/usr/local/bin/$program
    [ -x "$file" ] || fail "$file not installed"
    readelf -h "$file" | grep -q "Machine: *$machine" || fail "$file is not for $machine"
    for library in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      case $library in
        # The C library's dynamic loader too: on ARM the stack protector's
        # guard lives there.
        libc.so.6 | libstdc++.so.6 | libm.so.6 | libgcc_s.so.1 | ld-linux-*.so.*) ;;
        *) fail "$program links $library" ;;
      esac
    done
  done
  for page in "${pages[@]}"; do
    [ -s "$root/usr/local/share/man/$page" ] || fail "$page not installed"
  done
  for doc in copyright changelog.gz; do
    [ -s "$root/usr/local/share/doc/flashtools/$doc" ] || fail "$doc not installed"
  done
  echo "installed into $root: ${programs[*]}, their manual pages, copyright and changelog"
}

# configure-fails <log> <package the message must name> <cmake arguments...>
configure_fails() {
  local log=$1 package=$2
  shift 2
  if cmake "$@" >"$log" 2>&1; then
    cat "$log"
    fail "configure with tests on passed without the test packages"
  fi
  grep -q "apt-get install.*$package" "$log" || { cat "$log"; fail "message does not name $package"; }
  grep -q -- "-DBUILD_TESTING=OFF" "$log" || { cat "$log"; fail "message does not mention -DBUILD_TESTING=OFF"; }
  sed -n '/CMake Error/,/^-- Configuring incomplete/p' "$log"
  echo "tests on: configure stops and names $package, as it should"
}

inside() {
  local hide=$1
  mount -t overlay overlay -o "lowerdir=$hide:/usr" /usr
  [ ! -e /usr/src/googletest/CMakeLists.txt ] && [ ! -e /usr/include/zlib.h ] &&
    [ ! -e /usr/bin/qemu-arm-static ] || fail "the test packages are not hidden"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT

  echo "--- tests on, without the test packages"
  configure_fails "$work/host-tests.log" googletest -S . -B "$work/host-tests"
  configure_fails "$work/armhf-tests.log" qemu-user-static -S . -B "$work/armhf-tests" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake

  echo "--- host"
  cmake -S . -B "$work/host" -DBUILD_TESTING=OFF
  cmake --build "$work/host"
  DESTDIR=$work/root-host cmake --install "$work/host"
  check_install "$work/root-host" "Advanced Micro Devices X86-64\|$(uname -m)"

  echo "--- armhf toolchain file"
  cmake -S . -B "$work/armhf" -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake -DBUILD_TESTING=OFF
  cmake --build "$work/armhf"
  DESTDIR=$work/root-armhf cmake --install "$work/armhf"
  check_install "$work/root-armhf" ARM

  echo "--- as a subproject of a project with tests on"
  mkdir "$work/parent"
  cat >"$work/parent/CMakeLists.txt" <<PARENT
cmake_minimum_required(VERSION 3.25)
project(firmware LANGUAGES C CXX)
include(CTest)
add_subdirectory($PWD flashtools)
PARENT
  cmake -S "$work/parent" -B "$work/parent-build"
  cmake --build "$work/parent-build"
  [ ! -e "$work/parent-build/flashtools/tests" ] || fail "the subproject built its tests"
  echo "subproject: programs built, tests left out"
}

if [ "${1:-}" = "--inside" ]; then
  inside "$2"
  exit
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "plain build: skipped, it needs root for a private mount namespace"
  exit 77
fi
# What the tests need and the programs do not.
mapfile -t test_packages < <(awk '!/^#/ && NF { print $1 }' scripts/test-packages.txt)
hide=$(mktemp -d)
trap 'rm -rf "$hide"' EXIT
# Files of one package; a name without an architecture means this machine's
# (a package installed for two architectures needs it named).
package_files() {
  case $1 in
    *:*) dpkg -L "$1" 2>/dev/null ;;
    *) dpkg -L "$1:$(dpkg --print-architecture)" 2>/dev/null || dpkg -L "$1" 2>/dev/null ;;
  esac
}
hidden=0
declare -A made  # folders already made: one mkdir each, not one per file
for package in "${test_packages[@]}"; do
  while IFS= read -r path; do
    case $path in /lib/* | /bin/* | /sbin/*) path=/usr$path ;; esac
    case $path in /usr/*) ;; *) continue ;; esac
    if [ -L "$path" ] || { [ -e "$path" ] && [ ! -d "$path" ]; }; then
      relative=${path#/usr/}
      folder=$hide/${relative%/*}
      [ -n "${made[$folder]:-}" ] || { mkdir -p "$folder"; made[$folder]=1; }
      [ -e "$hide/$relative" ] || mknod "$hide/$relative" c 0 0
      hidden=$((hidden + 1))
    fi
  done < <(package_files "$package" || true)
done
echo "hiding $hidden files of the test packages"
unshare --mount --propagation private bash "$self" --inside "$hide"
