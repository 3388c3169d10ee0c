#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors

# check-package.sh BUILD WORK VERSION [ARCH]
# Checks the Debian package of the build folder BUILD, which package.build
# (make-package.sh) made in BUILD/packages, unpacking it under WORK, for what
# lintian cannot know: the version that project() sets, the architecture
# (ARCH, or this machine's), a versioned libc6 dependency from dpkg-shlibdeps,
# exactly the files the install puts in place (the programs and manual pages
# of BUILD/programs.txt, the copyright, changelog and lintian's notes), programs
# that need no shared library but the C library (and its loader, their
# interpreter) and, for the device (armhf), programs within their pages of flash (four of 4 KiB each, fitslim five). Then lintian: no errors
# or warnings, and no hardening or copyright tag at any level (those are only
# notes, but the programs run as root on downloads and a vendor needs the
# licence).
set -euo pipefail
export LC_ALL=C
build=$1 work=$2 version=$3 arch=${4:-}

for tool in dpkg-deb lintian readelf; do
  command -v "$tool" >/dev/null ||
    { echo "check-package: $tool not found (apt-get install --no-install-recommends dpkg-dev lintian binutils)" >&2; exit 1; }
done
[ -n "$arch" ] || arch=$(dpkg --print-architecture)

rm -rf "$work"
mkdir -p "$work"
deb=$build/packages/flashtools_${version}_$arch.deb
[ -f "$deb" ] || { echo "check-package: no $deb (package.build makes it)" >&2; exit 1; }
mapfile -t programs < <(awk '!/^#/ && NF { print $1 }' "$build/programs.txt")
mapfile -t pages < <(awk '!/^#/ && NF { print $2 }' "$build/programs.txt")
[ "${#programs[@]}" -gt 0 ] || { echo "check-package: no programs in $build/programs.txt" >&2; exit 1; }
echo "--- $deb"
dpkg-deb -f "$deb"

status=0
fail() { echo "check-package: $*" >&2; status=1; }

# README.md names the package files: each is this build's name, with its own
# architecture or another's in the place of $arch.
while read -r name; do
  [[ $name =~ ^flashtools_${version//./\.}_[a-z0-9]+\.deb$ ]] ||
    fail "README.md names $name; the build makes $(basename "$deb")"
done < <(grep -o 'flashtools_[^ `/]*\.deb' "$(dirname "$0")/../README.md")

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture is not $arch"
dpkg-deb -f "$deb" Depends | grep -q '^libc6 (>= ' || fail "no versioned libc6 dependency"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends =~ ^libc6\ \(\>=\ [^,]*\)$ ]] || fail "depends on more than libc6: $depends"

expected=$({
  printf './usr/bin/%s\n' "${programs[@]}"
  printf './usr/share/man/%s\n' "${pages[@]}"
  printf '%s\n' ./usr/share/doc/flashtools/changelog.gz ./usr/share/doc/flashtools/copyright \
    ./usr/share/lintian/overrides/flashtools
} | sort)
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [ "$files" != "$expected" ]; then
  fail "the contents differ from the expected list (< expected, > packed)"
  diff <(echo "$expected") <(echo "$files") >&2 || true
fi

# A small root file system or a recovery image often has the C library and
# nothing else: no C++ runtime, no libgcc_s. The loader, the program's
# interpreter, is there anyway; on 32-bit ARM it is also NEEDED, as it holds
# the stack protector's guard.
root=$work/unpacked
dpkg-deb -x "$deb" "$root"
for program in "${programs[@]}"; do
  file=$root/usr/bin/$program
  loader=$(readelf -l "$file" | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p')
  needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  echo "$program needs: $needed(interpreter ${loader:-none})"
  others=$(tr ' ' '\n' <<<"$needed" | grep -vxF -e '' -e libc.so.6 -e "${loader##*/}" | tr '\n' ' ' || true)
  [ -z "$others" ] || fail "$program needs ${others}besides the C library"
  [[ " $needed" == *" libc.so.6 "* ]] || fail "$program does not need libc.so.6: is it dynamic?"
done

# The device's flash holds each program in four pages of 4 KiB, since the
# segments of a program start on pages of their own; fitslim in five: its
# room check asks the file for its shared extents and the mount table for an
# overlay's upper layer, which took it past the page where its data starts.
if [ "$arch" = armhf ]; then
  for program in "${programs[@]}"; do
    pages=4
    [ "$program" != fitslim ] || pages=5
    size=$(stat -c %s "$root/usr/bin/$program")
    echo "$program: $size bytes"
    [ "$size" -le $((pages * 4096)) ] ||
      fail "$program is $size bytes, over its $pages pages ($((pages * 4096)) bytes)"
  done
fi

echo "--- lintian"
lintian_status=0
tags=$(lintian --display-info --pedantic --fail-on error,warning "$deb" 2>&1) || lintian_status=$?
grep -v '^running with root privileges' <<<"$tags" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings"
! grep -E '^[EWIPX]: [^ ]+: [^ ]*(hardening|copyright)' <<<"$tags" >/dev/null ||
  fail "lintian reports hardening or copyright tags"
exit $status
