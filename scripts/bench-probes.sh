#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# Times eccprobe and volprobe against `cat input > /dev/null` on the same
# 256 MiB input, side by side in one run, from a file redirect and through a
# pipe; then compares their peak memory on 16 MiB and 512 MiB inputs.
# Inputs make the probes read everything: a dump of programmed pages for
# eccprobe, erased flash with the node magic in its last 8 bytes for volprobe.
#
#   bash scripts/bench-probes.sh [build folder, default build/host]
# ROUNDS (default 5) rounds of REPEAT (default 10) runs each; the best round counts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/host}
ecc=$build/flashprobes/eccprobe/eccprobe
vol=$build/flashprobes/volprobe/volprobe
for program in "$ecc" "$vol"; do
  [ -x "$program" ] || { echo "missing $program: cmake --preset host && cmake --build --preset host" >&2; exit 1; }
done
rounds=${ROUNDS:-5}
repeat=${REPEAT:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# NAND dump of whole records (2048 data bytes, then 64 OOB bytes with hamming
# ECC in bytes 1 to 12), about $1 MiB.
makeDump() {
  local block=$work/block records=$(( $1 * 1048576 / 2112 / 64 )) i
  if [ ! -e "$block" ]; then
    for ((i = 0; i < 64; i++)); do
      head -c 2048 /dev/urandom
      printf '\377'; head -c 12 /dev/urandom
      head -c 51 /dev/zero | tr '\0' '\377'
    done >"$block"
  fi
  for ((i = 0; i < records; i++)); do cat "$block"; done
}
# Erased flash of $1 MiB whose last 8 bytes begin with the node magic.
makeFlash() {
  head -c $(( $1 * 1048576 - 8 )) /dev/zero | tr '\0' '\377'
  printf '\205\031\003\040\014\000\000\000'
}

makeDump 256 >"$work/dump256"
makeFlash 256 >"$work/flash256"
cat "$work/dump256" "$work/flash256" >/dev/null  # into the page cache

# Seconds for $repeat runs of the command line "$1"; fails when a run fails.
seconds() {
  /usr/bin/time -f '%e' bash -c "for ((i = 0; i < $repeat; i++)); do $1 || exit 1; done" 2>&1 >/dev/null
}

# name|command line; each probe must give its answer 0 on its input.
cases=(
  "cat-file-dump|cat $work/dump256 >/dev/null"
  "ecc-file|$ecc <$work/dump256; [ \$? -eq 0 ]"
  "cat-pipe-dump|cat $work/dump256 | cat >/dev/null"
  "ecc-pipe|cat $work/dump256 | $ecc; [ \$? -eq 0 ]"
  "cat-file-flash|cat $work/flash256 >/dev/null"
  "vol-file|$vol <$work/flash256; [ \$? -eq 0 ]"
  "cat-pipe-flash|cat $work/flash256 | cat >/dev/null"
  "vol-pipe|cat $work/flash256 | $vol; [ \$? -eq 0 ]"
)
declare -A best
for ((round = 0; round < rounds; round++)); do
  for entry in "${cases[@]}"; do
    name=${entry%%|*}
    took=$(seconds "${entry#*|}") || { echo "$name: unexpected status" >&2; exit 1; }
    if [ -z "${best[$name]:-}" ] || awk "BEGIN { exit !($took < ${best[$name]}) }"; then best[$name]=$took; fi
  done
done

ratio() { awk "BEGIN { printf \"%.2f\", $1 / $2 }"; }
echo "256 MiB input, $repeat runs per round, best of $rounds rounds (seconds)"
printf '%-22s %8s %8s %6s\n' "" probe cat ratio
printf '%-22s %8s %8s %6s\n' "eccprobe < file" "${best[ecc-file]}" "${best[cat-file-dump]}" "$(ratio "${best[ecc-file]}" "${best[cat-file-dump]}")"
printf '%-22s %8s %8s %6s\n' "cat file | eccprobe" "${best[ecc-pipe]}" "${best[cat-pipe-dump]}" "$(ratio "${best[ecc-pipe]}" "${best[cat-pipe-dump]}")"
printf '%-22s %8s %8s %6s\n' "volprobe < file" "${best[vol-file]}" "${best[cat-file-flash]}" "$(ratio "${best[vol-file]}" "${best[cat-file-flash]}")"
printf '%-22s %8s %8s %6s\n' "cat file | volprobe" "${best[vol-pipe]}" "${best[cat-pipe-flash]}" "$(ratio "${best[vol-pipe]}" "${best[cat-pipe-flash]}")"
rm -f "$work/dump256" "$work/flash256"

# Peak resident memory (KiB) must not grow with the input. Address space
# randomisation is off for these runs: it alone moves the figure by some pages.
peak() { setarch "$(uname -m)" -R /usr/bin/time -f '%M' "$1" <"$2" 2>&1 >/dev/null | tail -n 1; }
echo
echo "peak memory (KiB)"
printf '%-10s %8s %8s\n' "" 16MiB 512MiB
for size in 16 512; do
  makeDump $size >"$work/dump$size"
  makeFlash $size >"$work/flash$size"
done
printf '%-10s %8s %8s\n' eccprobe "$(peak "$ecc" "$work/dump16")" "$(peak "$ecc" "$work/dump512")"
printf '%-10s %8s %8s\n' volprobe "$(peak "$vol" "$work/flash16")" "$(peak "$vol" "$work/flash512")"
