#!/usr/bin/env bash
# stage-programs.sh BUILD DEST: puts the programs into DEST exactly as an
# integrator ships them (DEST/usr/bin/...). The one place that decides what
# the lab runs: today the stripped install of the armhf build tree.
set -euo pipefail
build=$(realpath "$1")
dest=$(realpath -m "$2")
rm -rf "$dest"
DESTDIR="$dest" cmake --install "$build" --prefix /usr --strip >/dev/null
for program in bootvars fitslim eccprobe volprobe holdreboot; do
  [ -x "$dest/usr/bin/$program" ] || { echo "stage-programs: no $program in $dest/usr/bin" >&2; exit 1; }
done
