#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# make-initramfs.sh CACHE RELEASE PROGRAMS HELPERS FIXTURES GUEST OUT
# The VM's root file system, as a gzipped cpio archive OUT:
#   busybox, nanddump/nandwrite/flash_erase, the UBI tools and the runtime libraries they and
#   the programs need (readelf's NEEDED entries, followed to the end), all from
#   CACHE/root (unpacked Debian packages); the programs from PROGRAMS (a staged
#   root); the kernel modules the scenarios load, with their dependencies and a
#   modules.dep of their own; the static helpers (HELPERS: a folder), the
#   fixtures and the guest scripts under /lab.
set -euo pipefail
cache=$(realpath "$1")/root
release=$2
programs=$(realpath "$3")
helpers=$(realpath "$4")
fixtures=$(realpath "$5")
guest=$(realpath "$6")
out=$(realpath -m "$7")
root=$out.root
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,dev,proc,sys,tmp,mnt,var/www/cgi-bin,lab/bin}

cp "$cache/bin/busybox" "$root/bin/busybox"
cp -a "$programs/." "$root/"
for tool in nanddump nandwrite flash_erase ubiattach ubidetach ubimkvol ubiupdatevol; do cp "$cache/usr/sbin/$tool" "$root/usr/sbin/"; done

# Shared libraries: copy each needed one (and the loader) from the Debian
# runtime to the same path, then look at what it needs in turn.
find_library() {
  local dir
  for dir in lib/arm-linux-gnueabihf usr/lib/arm-linux-gnueabihf lib usr/lib; do
    if [ -e "$cache/$dir/$1" ]; then echo "$dir/$1"; return; fi
  done
  echo "make-initramfs: $1 is in none of the unpacked packages" >&2
  exit 1
}
copy_file() { mkdir -p "$(dirname "$root/$1")" && cp -L "$cache/$1" "$root/$1"; }
pending=$(find "$root/usr/bin" "$root/usr/sbin" -type f)
while [ -n "$pending" ]; do
  next=
  for file in $pending; do
    interpreter=$(readelf -l "$file" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
    if [ -n "$interpreter" ] && [ ! -e "$root$interpreter" ]; then copy_file "${interpreter#/}"; fi
    for library in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      path=$(find_library "$library")
      if [ ! -e "$root/$path" ]; then copy_file "$path"; next="$next $root/$path"; fi
    done
  done
  pending=$next
done

# Kernel modules with everything they depend on, then depmod on the small tree.
modules=$cache/lib/modules/$release
mkdir -p "$root/lib/modules/$release"
cp "$modules"/modules.{builtin,builtin.modinfo,order} "$root/lib/modules/$release/"
# ubifs asks the crypto API for its compressors (deflate, zstd) when mounted,
# which loads them through /sbin/modprobe; xfs asks it for crc32c the same way.
wanted=(nandsim uinput evdev mtdblock jffs2 ubi ubifs deflate zstd overlay loop xfs crc32c_generic)
for module in "${wanted[@]}"; do
  line=$(grep -E "(^|/)$module\.ko(\.[a-z]+)?:" "$modules/modules.dep") ||
    { echo "make-initramfs: module $module not in $release" >&2; exit 1; }
  for file in $(echo "$line" | tr -d ':'); do
    mkdir -p "$(dirname "$root/lib/modules/$release/$file")"
    cp "$modules/$file" "$root/lib/modules/$release/$file"
  done
done
depmod -b "$root" "$release"

cp "$helpers"/* "$root/lab/bin/"
cp -r "$fixtures" "$root/lab/fixtures"
cp "$guest"/*.sh "$root/lab/"
cp "$guest/init" "$root/init"
chmod 755 "$root/init" "$root"/lab/*.sh

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) | gzip -1 > "$out"
