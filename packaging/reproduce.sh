#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors

# reproduce.sh SOURCE WORK [cmake option...]
# Builds the Debian package of SOURCE twice, programs only, in two folders
# under WORK and at two different times, and compares the two .deb files byte
# for byte. SOURCE_DATE_EPOCH is cleared, so what is tested is the project's
# own default: every file in the package carries the last commit's time.
set -euo pipefail
source=$1 work=$2
shift 2
unset SOURCE_DATE_EPOCH
rm -rf "$work"

build() {  # <folder>: configure, build and pack; prints the .deb's path
  local folder=$1
  shift
  cmake -S "$source" -B "$folder" -DBUILD_TESTING=OFF "$@" >"$folder.log" 2>&1 &&
    cmake --build "$folder" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" >>"$folder.log" 2>&1 &&
    cpack --config "$folder/CPackConfig.cmake" -G DEB -B "$folder/packages" >>"$folder.log" 2>&1 ||
    { cat "$folder.log" >&2; echo "reproduce: the build in $folder failed" >&2; return 1; }
  local debs=("$folder"/packages/*.deb)
  [ -f "${debs[0]}" ] || { echo "reproduce: no package in $folder/packages" >&2; return 1; }
  echo "${debs[0]}"
}

mkdir -p "$work"
first=$(build "$work/one" "$@")
packed=$(date +%s)
# The second build starts in a later second than the first one ended.
while [ "$(date +%s)" -le "$packed" ]; do sleep 0.2; done
second=$(build "$work/second-folder" "$@")
sha256sum "$first" "$second"

status=0
if ! cmp "$first" "$second"; then
  echo "reproduce: the two packages differ" >&2
  status=1
  # What differs, member by member, for the log.
  for deb in "$first" "$second"; do
    mkdir -p "$deb.members" && (cd "$deb.members" && ar x "$deb")
    dpkg-deb -c "$deb" >"$deb.list"
  done
  diff "$first.list" "$second.list" >&2 || true
  for member in "$first.members"/*; do
    cmp "$member" "$second.members/$(basename "$member")" >&2 || true
  done
fi

# Every file is stamped with the default time.
epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null) ||
  epoch=$(dpkg-parsechangelog -l "$source/packaging/changelog" -STimestamp)
root=$work/unpacked
dpkg-deb -x "$first" "$root"
stamps=$(find "$root" -mindepth 1 -printf '%T@ %P\n' | awk -v epoch="$epoch" 'int($1) != epoch')
if [ -n "$stamps" ]; then
  echo "reproduce: files not stamped with $epoch (SOURCE_DATE_EPOCH's default):" >&2
  echo "$stamps" >&2
  status=1
fi
exit $status
