#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors

# reproduce.sh SOURCE WORK PACKAGES [cmake option...]
# Builds the Debian package of SOURCE afresh, programs only, in a folder under
# WORK, later than the package in PACKAGES was made (the build's own, by
# package.build), and compares the two .deb files byte for byte: another
# folder, another time, the same bytes. SOURCE_DATE_EPOCH is cleared here as
# for package.build, so what is tested is the project's own default: every
# file in the package carries the last commit's time.
set -euo pipefail
source=$1 work=$2 packages=$3
shift 3
unset SOURCE_DATE_EPOCH
rm -rf "$work"

theirs=("$packages"/*.deb)
first=${theirs[0]}
[ -f "$first" ] || { echo "reproduce: no package in $packages (package.build makes it)" >&2; exit 1; }

folder=$work/second-folder
mkdir -p "$work"
# The fresh build starts in a later second than the first package was made.
packed=$(stat -c %Y "$first")
while [ "$(date +%s)" -le "$packed" ]; do sleep 0.2; done
cmake -S "$source" -B "$folder" -DBUILD_TESTING=OFF "$@" >"$folder.log" 2>&1 &&
  cmake --build "$folder" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" >>"$folder.log" 2>&1 &&
  cpack --config "$folder/CPackConfig.cmake" -G DEB -B "$folder/packages" >>"$folder.log" 2>&1 ||
  { cat "$folder.log" >&2; echo "reproduce: the build in $folder failed" >&2; exit 1; }
debs=("$folder"/packages/*.deb)
second=${debs[0]}
[ -f "$second" ] || { echo "reproduce: no package in $folder/packages" >&2; exit 1; }
sha256sum "$first" "$second"

status=0
if ! cmp "$first" "$second"; then
  echo "reproduce: the two packages differ" >&2
  status=1
  # What differs, member by member, for the log.
  members() {  # <deb> <folder>
    mkdir -p "$2" && (cd "$2" && ar x "$1")
    dpkg-deb -c "$1" >"$2.list"
  }
  members "$(realpath "$first")" "$work/built.members"
  members "$(realpath "$second")" "$work/fresh.members"
  diff "$work/built.members.list" "$work/fresh.members.list" >&2 || true
  for member in "$work/built.members"/*; do
    cmp "$member" "$work/fresh.members/$(basename "$member")" >&2 || true
  done
fi

# Every file is stamped with the default time.
epoch=$(cmake -DCPACK_FLASHTOOLS_SOURCE_DIR="$source" -P "$source/packaging/SourceDateEpoch.cmake")
root=$work/unpacked
dpkg-deb -x "$first" "$root"
stamps=$(find "$root" -mindepth 1 -printf '%T@ %P\n' | awk -v epoch="$epoch" 'int($1) != epoch')
if [ -n "$stamps" ]; then
  echo "reproduce: files not stamped with $epoch (SOURCE_DATE_EPOCH's default):" >&2
  echo "$stamps" >&2
  status=1
fi
exit $status
