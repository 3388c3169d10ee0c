#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# stage-programs.sh BUILD DEST: puts the programs into DEST exactly as an
# integrator takes them in: the build's armhf Debian package, which
# package.build makes in BUILD/packages (as `cpack --preset armhf` does),
# unpacked with dpkg -x (DEST/usr/bin/...), every program of
# BUILD/programs.txt in it. The one place that decides what the lab runs.
set -euo pipefail
build=$(realpath "$1")
dest=$(realpath -m "$2")
rm -rf "$dest"
debs=("$build"/packages/*_armhf.deb)
[ -f "${debs[0]}" ] ||
  { echo "stage-programs: no armhf package in $build/packages: ctest -R '^package.build\$' or cpack --preset armhf makes it" >&2; exit 1; }
dpkg -x "${debs[0]}" "$dest"
echo "stage-programs: $(basename "${debs[0]}")"
mapfile -t programs < <(awk '!/^#/ && NF { print $1 }' "$build/programs.txt")
[ "${#programs[@]}" -gt 0 ] || { echo "stage-programs: no programs in $build/programs.txt" >&2; exit 1; }
for program in "${programs[@]}"; do
  [ -x "$dest/usr/bin/$program" ] || { echo "stage-programs: no $program in $dest/usr/bin" >&2; exit 1; }
done
