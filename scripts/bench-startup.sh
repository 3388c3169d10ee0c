#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# Counts the instructions (callgrind's Ir) of short runs, where start-up is
# most of the cost: `bootvars -h` against `eccprobe -v` and /bin/true,
# measured in the same run, and `bootvars -d` on a dump of two valid blocks.
# Update scripts run bootvars several times, on a device where each run also
# maps whatever libraries it needs. The goal: `bootvars -h` within 1.5 times
# `eccprobe -v`; the status is 1 when it is missed.
#
#   bash scripts/bench-startup.sh [build folder, default build/host]
# Instruction counts do not depend on the machine's load, so one run each is enough.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/host}
bootvars=$build/envprinter/bootvars
eccprobe=$build/flashprobes/eccprobe/eccprobe
for program in "$bootvars" "$eccprobe"; do
  [ -x "$program" ] || { echo "missing $program: cmake --preset host && cmake --build --preset host" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "valgrind not found: apt-get install --no-install-recommends valgrind" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two blocks of 128 KiB in layout 2 (CRC-32 of the data area from zlib, flag,
# records), the second one current: what a device's environment holds.
python3 - "$work/dump" <<'PYTHON'
import struct, sys, zlib
def block(flag, records):
    data = b"".join(r.encode() + b"\0" for r in records) + b"\0"
    data = data.ljust(131072 - 5, b"\0")
    return struct.pack("<I", zlib.crc32(data)) + bytes([flag]) + data
records = [f"var{i}=value number {i} of the environment" for i in range(60)]
with open(sys.argv[1], "wb") as out:
    out.write(block(1, records + ["bootcmd=run old"]) + block(2, records + ["bootcmd=run new"]))
PYTHON

# Ir of one run of the command; its output is dropped, its status must be 0.
instructions() {
  local log=$work/callgrind.log
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$log" "$@" >/dev/null ||
    { echo "failed: $*" >&2; cat "$log" >&2; exit 1; }
  sed -n 's/.*Collected : \([0-9]*\)$/\1/p' "$log"
}

help=$(instructions "$bootvars" -h)
probe=$(instructions "$eccprobe" -v)
true_ir=$(instructions /bin/true)
dump=$(instructions "$bootvars" -d "$work/dump")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-32s %12s %8s\n' run Ir ratio
printf '%-32s %12s %8s\n' "/bin/true" "$true_ir" "$(ratio "$true_ir" "$probe")"
printf '%-32s %12s %8s\n' "eccprobe -v (baseline)" "$probe" 1.00
printf '%-32s %12s %8s\n' "bootvars -h" "$help" "$(ratio "$help" "$probe")"
printf '%-32s %12s %8s\n' "bootvars -d (two-block dump)" "$dump" "$(ratio "$dump" "$probe")"
if awk -v a="$help" -v b="$probe" 'BEGIN { exit !(a <= 1.5 * b) }'; then
  echo "bootvars -h: within 1.5 times eccprobe -v"
else
  echo "bootvars -h: over 1.5 times eccprobe -v"
  exit 1
fi
