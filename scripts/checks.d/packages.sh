#!/usr/bin/env bash
# The Debian packages of the host and armhf presets (built by their
# workflows): exactly the five stripped programs for the right machine, their
# manual pages, the copyright file and the changelog; the version from
# project(); dependencies from dpkg-shlibdeps; no lintian errors.
#   build/host/packages/flashtools_<version>_<host arch>.deb
#   build/armhf/packages/flashtools_<version>_armhf.deb
set -uo pipefail
cd "$(dirname "$0")/../.."

version=$(sed -n 's/^project(flashtools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
expected="./usr/bin/bootvars
./usr/bin/eccprobe
./usr/bin/fitslim
./usr/bin/holdreboot
./usr/bin/volprobe
./usr/share/doc/flashtools/changelog.gz
./usr/share/doc/flashtools/copyright
./usr/share/man/man1/bootvars.1.gz
./usr/share/man/man1/eccprobe.1.gz
./usr/share/man/man1/fitslim.1.gz
./usr/share/man/man1/volprobe.1.gz
./usr/share/man/man8/holdreboot.8.gz"

status=0
fail() { echo "packages: $*" >&2; status=1; }

check_package() {  # <preset> <Debian architecture> <ELF machine, as readelf names it>
  local preset=$1 arch=$2 machine=$3
  local deb=build/$preset/packages/flashtools_${version}_$arch.deb
  rm -f "$deb"
  if ! cpack --preset "$preset"; then fail "cpack --preset $preset failed"; return; fi
  [ -f "$deb" ] || { fail "$deb not made"; return; }
  echo "--- $deb"
  dpkg-deb -f "$deb"
  dpkg-deb -c "$deb"

  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version is not $version"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: architecture is not $arch"
  dpkg-deb -f "$deb" Depends | grep -q '^libc6 (>= ' || fail "$deb: no versioned libc6 dependency"
  local files
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
  if [ "$files" != "$expected" ]; then
    fail "$deb: contents differ from the expected list"
    diff <(echo "$expected") <(echo "$files")
  fi

  local root program
  root=$(mktemp -d)
  dpkg-deb -x "$deb" "$root"
  for program in bootvars fitslim eccprobe volprobe holdreboot; do
    readelf -h "$root/usr/bin/$program" | grep -q "Machine: *$machine" ||
      fail "$program is not for $machine"
    ! readelf -S "$root/usr/bin/$program" | grep -q '\.symtab' || fail "$program is not stripped"
  done
  for page in "$root"/usr/share/man/man*/*.gz; do
    gzip -t "$page" || fail "$page is not gzip"
    gzip -dc "$page" | mandoc -Tlint -Wwarning || fail "$page has mandoc warnings"
  done
  rm -rf "$root"

  # Errors fail the check; warnings and notes are shown for the record.
  echo "--- lintian $deb"
  lintian --display-info "$deb" 2>&1 | grep -v '^running with root privileges'
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "$deb: lintian reports errors"
}

check_package host "$(dpkg --print-architecture)" "Advanced Micro Devices X86-64\|$(uname -m)"
check_package armhf armhf ARM
exit $status
