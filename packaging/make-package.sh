#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors

# make-package.sh BUILD PACKAGES
# Makes the Debian package of the build folder BUILD with cpack into PACKAGES
# (emptied first, so that it holds this build's package alone), where the
# package checks and the device lab take it.
set -euo pipefail
build=$1 packages=$2
command -v cpack >/dev/null || { echo "make-package: cpack not found" >&2; exit 1; }
rm -rf "$packages"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$packages" >"$packages.log" 2>&1 ||
  { cat "$packages.log" >&2; echo "make-package: cpack failed" >&2; exit 1; }
debs=("$packages"/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] ||
  { echo "make-package: cpack made no single package in $packages" >&2; ls "$packages" >&2; exit 1; }
echo "${debs[0]}"
