#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# fitslim against a baseline measured in the same run:
#  1. time: removing a 64 MiB payload from the front of a 256 MiB image, against
#     dd moving the same tail in place (64 KiB blocks, conv=notrunc,fdatasync)
#     followed by truncate; both on the host build, then fitslim's armhf build
#     under qemu against the same host baseline; then, for what the move alone
#     costs, the host build again with syncing turned off on both sides;
#  2. peak memory: a 16 MiB image against a 512 MiB one.
# Runs are interleaved in pairs (the order alternating), each on a fresh copy
# made and synced outside the timed part; both sides start the same way, as one
# `sh -c` under the same timer. Reported: the median of the pair ratios
# fitslim/baseline with the first and third quartiles, wall and CPU time.
# Needs dtc; the armhf part is left out when its build or qemu is missing.
# Usage: scripts/bench-fitslim.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-21}
cmake --preset host >/dev/null
cmake --build --preset host --target fitslim >/dev/null
fitslim=$PWD/build/host/fitstripper/fitslim
armFitslim=
if command -v arm-linux-gnueabihf-g++ >/dev/null && command -v qemu-arm-static >/dev/null; then
  cmake --preset armhf >/dev/null
  cmake --build --preset armhf --target fitslim >/dev/null
  armFitslim=$PWD/build/armhf/fitstripper/fitslim
fi
# The emulator as cmake/armhf-toolchain.cmake starts it for the tests.
qemu=(qemu-arm-static -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/lib)

work=$(mktemp -d "${TMPDIR:-/var/tmp}/bench-fitslim.XXXXXX")
trap 'rm -rf "$work"' EXIT

# An image of about `total` MiB whose first "data" value holds `payload` MiB.
makeImage() { # name payloadMiB totalMiB
  head -c "$(($2 * 1048576))" /dev/urandom >"$work/payload.bin"
  head -c "$((($3 - $2) * 1048576 - 4096))" /dev/urandom >"$work/rest.bin"
  cat >"$work/$1.its" <<'ITS'
/dts-v1/;
/ {
  images {
    kernel { data = /incbin/("payload.bin"); type = "kernel"; };
    rootfs { data = /incbin/("rest.bin"); type = "ramdisk"; };
  };
};
ITS
  dtc -q -I dts -O dtb -o "$work/$1.itb" "$work/$1.its"
  rm -f "$work/payload.bin" "$work/rest.bin"
}

# The one timer for both sides: runs `sh -c script sh args...` and prints
# "wall cpu" in seconds (cpu: user + system of everything the shell started).
timed() { # script args...
  local start end
  start=$EPOCHREALTIME
  /usr/bin/time -f '%U %S' -o "$work/cpu" sh -c "$@" >/dev/null
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" '{ printf "%.6f %.2f\n", e - s, $1 + $2 }' "$work/cpu"
}
fresh() { cp "$work/big.itb" "$work/run.itb"; sync; }

# Median and quartiles (nearest rank) of one column of numbers on stdin.
quartiles() {
  sort -g | awk '{ v[NR] = $1 }
    function at(q) { i = int(q * (NR - 1) + 0.5) + 1; return v[i] }
    END { printf "median %.3f (quartiles %.3f to %.3f)", at(0.5), at(0.25), at(0.75) }'
}

echo "== time: 64 MiB payload at the front of a 256 MiB image, $rounds interleaved pairs"
makeImage big 64 256
# Where the value lies and how long the tail is, from fitslim's own trace.
cp "$work/big.itb" "$work/probe.itb"
read -r dst src rest < <("$fitslim" -v -p 0 "$work/probe.itb" |
  sed -n 's/^dst = \([0-9]*\), src = \([0-9]*\), rest = \([0-9]*\)$/\1 \2 \3/p')
rm -f "$work/probe.itb"
newSize=$((dst + rest))
# shellcheck disable=SC2016 # expanded by the sh -c that runs it
baseline='dd if="$1" of="$1" bs=64K iflag=skip_bytes oflag=seek_bytes skip="$2" seek="$3" \
  conv=notrunc,fdatasync status=none && truncate -s "$4" "$1"'
stripper='"$@"'
baselineArgs=("$work/run.itb" "$src" "$dst" "$newSize")

# The same bytes both ways, bar the zeroed length and the patched header.
cp "$work/big.itb" "$work/a.itb"; "$fitslim" -p 0 "$work/a.itb" >/dev/null
cp "$work/big.itb" "$work/b.itb"; sh -c "$baseline" sh "$work/b.itb" "$src" "$dst" "$newSize"
if ! cmp -s <(tail -c +"$((dst + 1))" "$work/a.itb") <(tail -c +"$((dst + 1))" "$work/b.itb") ||
   [ "$(stat -c %s "$work/a.itb")" != "$(stat -c %s "$work/b.itb")" ]; then
  echo "the moved tails differ"; exit 1
fi
rm -f "$work"/{a,b}.itb

pairs() { # label stripper-words...
  local label=$1 i f b
  shift
  : >"$work/pairs"
  for ((i = 1; i <= rounds; i++)); do
    if ((i % 2)); then
      fresh; f=$(timed "$stripper" sh "$@" -p 0 "$work/run.itb")
      fresh; b=$(timed "$baseline" sh "${baselineArgs[@]}")
    else
      fresh; b=$(timed "$baseline" sh "${baselineArgs[@]}")
      fresh; f=$(timed "$stripper" sh "$@" -p 0 "$work/run.itb")
    fi
    echo "$f $b" >>"$work/pairs"
  done
  printf '%-8s wall %s\n' "$label" \
    "$(awk '{ print $1 / $3 }' "$work/pairs" | quartiles)"
  printf '%-8s cpu  %s\n' "$label" \
    "$(awk '$4 > 0 { print $2 / $4 }' "$work/pairs" | quartiles)"
  awk '{ f += $1; b += $3 } END { printf "         mean wall: fitslim %.3f s, dd+truncate %.3f s\n", f / NR, b / NR }' \
    "$work/pairs"
}
echo "ratio fitslim/(dd+truncate), per pair:"
pairs host "$fitslim"
[ -z "$armFitslim" ] || pairs armhf "${qemu[@]}" "$armFitslim"
# The move alone: fdatasync and fsync made no-ops on both sides (a preloaded
# shim), so the storage time they share drops out and only the copying counts.
printf 'int fdatasync(int fd) { (void)fd; return 0; }\nint fsync(int fd) { (void)fd; return 0; }\n' \
  >"$work/nosync.c"
if cc -shared -fPIC -O2 -o "$work/nosync.so" "$work/nosync.c"; then
  LD_PRELOAD=$work/nosync.so pairs unsynced "$fitslim"
fi

echo "== peak memory: 16 MiB against 512 MiB image"
rm -f "$work/big.itb" "$work/run.itb"
# Median over seven runs on fresh copies: a single peak varies by about
# 100 KiB from run to run with the address-space layout alone.
peakKiB() { # image
  for _ in 1 2 3 4 5 6 7; do
    cp "$1" "$work/peak.itb"
    /usr/bin/time -f '%M' -o "$work/time" "$fitslim" -p 0 "$work/peak.itb" >/dev/null || true
    cat "$work/time"
  done | sort -n | sed -n 4p
}
makeImage small 4 16
small=$(peakKiB "$work/small.itb")
rm -f "$work/small.itb"
makeImage large 64 512
large=$(peakKiB "$work/large.itb")
awk -v s="$small" -v l="$large" 'BEGIN {
  printf "fitslim on 16 MiB  %6d KiB\nfitslim on 512 MiB %6d KiB\nratio 512 MiB/16 MiB: %.3f (goal: 1.00)\n", s, l, l / s }'
