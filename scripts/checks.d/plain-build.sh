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
#   plain-build.sh [CACHE]
# CACHE (CTest gives a folder of the build tree) keeps the whiteouts that
# hide the test packages while scripts/test-packages.txt and the installed
# versions of its packages stay the same.
set -euo pipefail
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
self=$(realpath "$0")
cd "$(dirname "$self")/../.."

fail() { echo "plain build: $*" >&2; exit 1; }

# Installed programs, those of the build's programs.txt: all there, for the
# right machine, needing no shared library but the C library.
check_install() {  # <build> <root> <ELF machine, as readelf names it>
  local build=$1 root=$2 machine=$3 program page library programs pages
  mapfile -t programs < <(awk '!/^#/ && NF { print $1 }' "$build/programs.txt")
  mapfile -t pages < <(awk '!/^#/ && NF { print $2 }' "$build/programs.txt")
  [ "${#programs[@]}" -gt 0 ] || fail "no programs in $build/programs.txt"
  for program in "${programs[@]}"; do
    local file=$root/usr/local/bin/$program
    [ -x "$file" ] || fail "$file not installed"
    readelf -h "$file" | grep -q "Machine: *$machine" || fail "$file is not for $machine"
    for library in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      case $library in
        # The C library's dynamic loader too: on ARM the stack protector's
        # guard lives there.
        libc.so.6 | ld-linux-*.so.*) ;;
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

  # Each build folder first sees the configure with tests on fail, then takes
  # the message's advice, as an integrator would: the second configure also
  # reuses what the first found out about the compiler.
  echo "--- host, tests on, without the test packages"
  configure_fails "$work/host-tests.log" googletest -S . -B "$work/host"
  echo "--- host"
  cmake -S . -B "$work/host" -DBUILD_TESTING=OFF
  cmake --build "$work/host"
  DESTDIR=$work/root-host cmake --install "$work/host"
  check_install "$work/host" "$work/root-host" "Advanced Micro Devices X86-64\|$(uname -m)"

  echo "--- armhf toolchain file, tests on, without the test packages"
  configure_fails "$work/armhf-tests.log" qemu-user-static -S . -B "$work/armhf" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
  echo "--- armhf toolchain file"
  cmake -S . -B "$work/armhf" -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake -DBUILD_TESTING=OFF
  cmake --build "$work/armhf"
  DESTDIR=$work/root-armhf cmake --install "$work/armhf"
  check_install "$work/armhf" "$work/root-armhf" ARM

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
# What the tests need and the programs do not: the installed instances of
# the listed packages, a name without an architecture meaning this machine's
# (or "all"), with their versions.
mapfile -t test_packages < <(awk '!/^#/ && NF { print $1 }' scripts/test-packages.txt)
installed=$(dpkg-query -W -f '${db:Status-Status} ${Package} ${Architecture} ${Version}\n' |
  awk -v native="$(dpkg --print-architecture)" -v list="${test_packages[*]}" '
    BEGIN { n = split(list, names, " "); for (i = 1; i <= n; i++) wanted[names[i]] = 1 }
    $1 == "installed" && (wanted[$2 ":" $3] || (wanted[$2] && ($3 == native || $3 == "all"))) {
      print $2 ":" $3, $4
    }')
key=$(cat scripts/test-packages.txt - <<<"$installed" | sha256sum)

cache=${1:-}
fresh=
if [ -z "$cache" ]; then cache=$(mktemp -d) fresh=$cache; fi
trap '[ -z "$fresh" ] || rm -rf "$fresh"' EXIT
hide=$cache/hide
if [ "$(cat "$cache/hide.key" 2>/dev/null)" = "$key" ] && [ -d "$hide" ]; then
  echo "hiding the test packages: whiteouts kept in $hide"
else
  # One whiteout (a 0/0 character device) for each of their files under
  # /usr, /bin, /sbin and /lib (merged into /usr), made in one pass.
  command -v python3 >/dev/null || fail "python3 not found (reuse depends on it)"
  rm -rf "$hide" "$hide.new" "$cache/hide.key"
  mkdir -p "$hide.new"
  # shellcheck disable=SC2046 # one package name a word
  dpkg -L $(awk '{ print $1 }' <<<"$installed") | python3 -c '
import os, stat, sys
hide, hidden = sys.argv[1], 0
for line in sys.stdin:
    path = line.rstrip("\n")
    for merged in ("/lib/", "/bin/", "/sbin/"):
        if path.startswith(merged):
            path = "/usr" + path
    if not path.startswith("/usr/") or (os.path.isdir(path) and not os.path.islink(path)):
        continue
    if not os.path.lexists(path):
        continue
    whiteout = os.path.join(hide, path[len("/usr/"):])
    os.makedirs(os.path.dirname(whiteout), exist_ok=True)
    if not os.path.lexists(whiteout):
        os.mknod(whiteout, stat.S_IFCHR | 0o600, os.makedev(0, 0))
        hidden += 1
print(f"hiding {hidden} files of the test packages")
' "$hide.new"
  mv "$hide.new" "$hide"
  echo "$key" >"$cache/hide.key"
fi
unshare --mount --propagation private bash "$self" --inside "$hide"
