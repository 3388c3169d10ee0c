#!/usr/bin/env bash
# fitslim against a baseline measured in the same run:
#  1. time: removing a 64 MiB payload from the front of a 256 MiB image, against
#     dd moving the same tail in place (conv=notrunc, 64 KiB blocks) and truncate;
#  2. peak memory: a 16 MiB image against a 512 MiB one.
# Uses the host build; needs dtc. Usage: scripts/bench-fitslim.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-10}
cmake --preset host >/dev/null
cmake --build --preset host --target fitslim >/dev/null
fitslim=$PWD/build/host/fitstripper/fitslim

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-fitslim.XXXXXX")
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

seconds() { # prints the elapsed seconds of a command
  /usr/bin/time -f '%e' -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}
# Median over seven runs on fresh copies: a single peak varies by about
# 100 KiB from run to run with the address-space layout alone.
peakKiB() { # image
  for _ in 1 2 3 4 5 6 7; do
    cp "$1" "$work/peak.itb"
    /usr/bin/time -f '%M' -o "$work/time" "$fitslim" -p 0 "$work/peak.itb" >/dev/null || true
    cat "$work/time"
  done | sort -n | sed -n 4p
}

echo "== time: 64 MiB payload at the front of a 256 MiB image, $rounds rounds each"
makeImage big 64 256
# Where the value lies and how long the tail is, from fitslim's own trace.
cp "$work/big.itb" "$work/probe.itb"
read -r dst src rest < <("$fitslim" -v -p 0 "$work/probe.itb" |
  sed -n 's/^dst = \([0-9]*\), src = \([0-9]*\), rest = \([0-9]*\)$/\1 \2 \3/p')
newSize=$((dst + rest))
baseline() {
  dd if="$1" of="$1" bs=64K iflag=skip_bytes oflag=seek_bytes skip="$src" seek="$dst" \
     conv=notrunc status=none
  truncate -s "$newSize" "$1"
}
export -f baseline
export src dst newSize
fitslimTotal=0 ddTotal=0
for ((i = 1; i <= rounds; i++)); do
  cp "$work/big.itb" "$work/run.itb"; sync
  t=$(seconds "$fitslim" -p 0 "$work/run.itb" || true)
  fitslimTotal=$(awk -v a="$fitslimTotal" -v b="$t" 'BEGIN { print a + b }')
  cp "$work/big.itb" "$work/run.itb"; sync
  t=$(seconds bash -c 'baseline "$0"' "$work/run.itb")
  ddTotal=$(awk -v a="$ddTotal" -v b="$t" 'BEGIN { print a + b }')
done
# The same bytes both ways, bar the zeroed length and the patched header.
cp "$work/big.itb" "$work/a.itb"; "$fitslim" -p 0 "$work/a.itb" >/dev/null
cp "$work/big.itb" "$work/b.itb"; baseline "$work/b.itb"
if ! cmp -s <(tail -c +"$((dst + 1))" "$work/a.itb") <(tail -c +"$((dst + 1))" "$work/b.itb"); then
  echo "the moved tails differ"; exit 1
fi
rm -f "$work"/{a,b,run,probe}.itb
awk -v f="$fitslimTotal" -v d="$ddTotal" 'BEGIN {
  printf "fitslim  %6.2f s\ndd+trunc %6.2f s\nratio fitslim/baseline: %.3f (goal: at most 1.15)\n", f, d, f / d }'

echo "== peak memory: 16 MiB against 512 MiB image"
rm -f "$work/big.itb"
makeImage small 4 16
small=$(peakKiB "$work/small.itb")
rm -f "$work/small.itb"
makeImage large 64 512
large=$(peakKiB "$work/large.itb")
awk -v s="$small" -v l="$large" 'BEGIN {
  printf "fitslim on 16 MiB  %6d KiB\nfitslim on 512 MiB %6d KiB\nratio 512 MiB/16 MiB: %.3f (goal: 1.00)\n", s, l, l / s }'
