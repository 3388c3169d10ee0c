#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# Builds the programs for this machine and shows each at work on sample inputs
# made here: one section per program, in scripts/demo.d.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build tools, and the test packages that make the demo's inputs.
need=()
for package in cmake ninja-build g++ $(awk '!/^#/ && / demo/ { print $1 }' scripts/test-packages.txt); do
  dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${need[@]}"
fi

cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF >/dev/null
cmake --build build/demo

export BIN=$PWD/build/demo WORK
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Shows an exit status; the demo stops when it is not the one expected.
statusIs() { # expected status
  printf '[exit status %d]\n' "$2"
  if [ "$2" -ne "$1" ]; then
    printf 'demo: the exit status above should be %d\n' "$1" >&2
    exit 1
  fi
}
# Runs a command, shows it, its output and its exit status, which must be
# the one expected.
show() { # expected command...
  local expected=$1; shift
  printf '\n$ %s\n' "$*"
  local status=0
  "$@" || status=$?
  statusIs "$expected" "$status"
}
export -f statusIs show

for section in scripts/demo.d/*.sh; do
  # shellcheck source=/dev/null
  source "$section"
done
