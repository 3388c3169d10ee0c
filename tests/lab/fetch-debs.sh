#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# fetch-debs.sh CACHE: Debian's armhf packages that make the lab's VM, fetched
# with apt-get download and unpacked with dpkg -x into CACHE/root, never
# installed on this machine. A package already in CACHE/debs is not fetched
# again. Prints the kernel release (the folder name under lib/modules).
set -euo pipefail
cache=$(realpath -m "$1")
mkdir -p "$cache/debs"
cd "$cache/debs"

# busybox for the shell and the commands, the C library for the programs
# (nothing else: a program that needed more would find it missing in the
# VM), mtd-utils for nanddump, nandwrite and flash_erase.
packages=(busybox-static libc6 mtd-utils)

# apt drops to its own user for downloads, which cannot write into a folder of
# root's; as root, download as root.
apt_options=()
if [ "$(id -u)" -eq 0 ]; then apt_options=(-o APT::Sandbox::User=root); fi

fetch() {
  apt-get download -q "${apt_options[@]}" "$1:armhf" >/dev/null ||
    { echo "fetch-debs: cannot download $1:armhf (armhf added and apt-get update run? see scripts/install-deps.sh)" >&2; exit 1; }
}

# The metapackage only depends on the real, versioned kernel package.
if ! compgen -G 'linux-image-*-armmp_*_armhf.deb' >/dev/null; then
  kernel=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null |
           sed -n 's/^ *Depends: \(linux-image-[0-9][^:]*-armmp\)\(:armhf\)\{0,1\}$/\1/p' | head -n 1)
  [ -n "$kernel" ] || { echo "fetch-debs: no linux-image-*-armmp behind linux-image-armmp:armhf" >&2; exit 1; }
  fetch "$kernel"
fi
for package in "${packages[@]}"; do
  compgen -G "${package}_*_armhf.deb" >/dev/null || fetch "$package"
done

# Unpack once per set of packages.
listing=$(ls -1 ./*.deb)
if [ ! -f "$cache/unpacked" ] || [ "$(cat "$cache/unpacked")" != "$listing" ]; then
  rm -rf "$cache/root"
  for deb in ./*.deb; do dpkg -x "$deb" "$cache/root"; done
  printf '%s\n' "$listing" > "$cache/unpacked"
fi

release=$(basename "$(compgen -G "$cache/root/lib/modules/*-armmp" | head -n 1)")
[ -n "$release" ] && [ -f "$cache/root/boot/vmlinuz-$release" ] ||
  { echo "fetch-debs: no kernel in $cache/root" >&2; exit 1; }
# The package ships no modules.dep (made on installation); make it here, for
# resolving the modules the VM loads.
[ -f "$cache/root/lib/modules/$release/modules.dep" ] || depmod -b "$cache/root" "$release"
echo "$release"
