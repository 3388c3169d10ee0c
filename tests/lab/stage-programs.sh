#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# stage-programs.sh BUILD DEST: puts the programs into DEST exactly as an
# integrator takes them in: the build's armhf Debian package, made by cpack
# into DEST.packages and unpacked with dpkg -x (DEST/usr/bin/...). The one
# place that decides what the lab runs.
set -euo pipefail
build=$(realpath "$1")
dest=$(realpath -m "$2")
rm -rf "$dest" "$dest.packages"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$dest.packages" >/dev/null
debs=("$dest.packages"/*_armhf.deb)
[ -f "${debs[0]}" ] || { echo "stage-programs: cpack made no armhf package" >&2; exit 1; }
dpkg -x "${debs[0]}" "$dest"
echo "stage-programs: $(basename "${debs[0]}")"
for program in bootvars fitslim eccprobe volprobe holdreboot; do
  [ -x "$dest/usr/bin/$program" ] || { echo "stage-programs: no $program in $dest/usr/bin" >&2; exit 1; }
done
