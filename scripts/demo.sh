#!/usr/bin/env bash
# Builds the programs for this machine and shows each at work on sample inputs
# made here: one section per program, in scripts/demo.d.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for tool in cmake:cmake ninja:ninja-build g++:g++ dtc:device-tree-compiler mkfs.jffs2:mtd-utils faketime:faketime; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${need[@]}"
fi

cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF >/dev/null
cmake --build build/demo

export BIN=$PWD/build/demo WORK
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Runs a command, shows it, its output and its exit status.
show() {
  printf '\n$ %s\n' "$*"
  set +e
  "$@"
  local status=$?
  set -e
  printf '[exit status %d]\n' "$status"
}
export -f show

for section in scripts/demo.d/*.sh; do
  # shellcheck source=/dev/null
  source "$section"
done
