#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors

# check-package.sh BUILD WORK VERSION [ARCH]
# Makes the Debian package of the build folder BUILD with cpack into WORK and
# checks what lintian cannot know: the version that project() sets, the
# architecture (ARCH, or this machine's), a versioned libc6 dependency from
# dpkg-shlibdeps, exactly the files the install puts in place and, for the
# device (armhf), programs of at most 12 KiB each. Then lintian: no errors
# or warnings, and no hardening or copyright tag at any level (those are only
# notes, but the programs run as root on downloads and a vendor needs the
# licence).
set -euo pipefail
export LC_ALL=C
build=$1 work=$2 version=$3 arch=${4:-}

for tool in cpack dpkg-deb lintian; do
  command -v "$tool" >/dev/null ||
    { echo "check-package: $tool not found (apt-get install --no-install-recommends dpkg-dev lintian)" >&2; exit 1; }
done
[ -n "$arch" ] || arch=$(dpkg --print-architecture)

rm -rf "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >/dev/null
deb=$work/flashtools_${version}_$arch.deb
[ -f "$deb" ] || { echo "check-package: cpack made no $deb" >&2; ls "$work" >&2; exit 1; }
echo "--- $deb"
dpkg-deb -f "$deb"

status=0
fail() { echo "check-package: $*" >&2; status=1; }

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture is not $arch"
dpkg-deb -f "$deb" Depends | grep -q '^libc6 (>= ' || fail "no versioned libc6 dependency"

expected="./usr/bin/bootvars
./usr/bin/eccprobe
./usr/bin/fitslim
./usr/bin/holdreboot
./usr/bin/volprobe
./usr/share/doc/flashtools/changelog.gz
./usr/share/doc/flashtools/copyright
./usr/share/lintian/overrides/flashtools
./usr/share/man/man1/bootvars.1.gz
./usr/share/man/man1/eccprobe.1.gz
./usr/share/man/man1/fitslim.1.gz
./usr/share/man/man1/volprobe.1.gz
./usr/share/man/man8/holdreboot.8.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [ "$files" != "$expected" ]; then
  fail "the contents differ from the expected list (< expected, > packed)"
  diff <(echo "$expected") <(echo "$files") >&2 || true
fi

# The device's flash holds each program in 12 KiB.
if [ "$arch" = armhf ]; then
  root=$work/unpacked
  dpkg-deb -x "$deb" "$root"
  for program in bootvars fitslim eccprobe volprobe holdreboot; do
    size=$(stat -c %s "$root/usr/bin/$program")
    echo "$program: $size bytes"
    [ "$size" -le 12288 ] || fail "$program is $size bytes, over the 12 KiB (12288 bytes) per program"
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
