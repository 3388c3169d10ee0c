#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# static-programs.sh READELF STRIP LIMIT exec|pie PROGRAM...: each PROGRAM
# needs nothing at all to start: no interpreter (no PT_INTERP) and no shared
# library (no NEEDED entry), read from the file by binutils' readelf. The
# emulator the tests run under finds a loader and libraries of its own, so a
# dynamic program would pass them. "pie": each is also position-independent
# (type DYN), so that it loads at a random address; "exec": a fixed-address
# one. LIMIT, unless it is "-": each is at most that many bytes once
# stripped, as it is installed.
set -uo pipefail
readelf=$1 strip=$2 limit=$3 kind=$4
shift 4
case $kind in
  pie) want=DYN ;;
  exec) want=EXEC ;;
  *) echo "usage: static-programs.sh READELF STRIP LIMIT exec|pie PROGRAM..." >&2; exit 2 ;;
esac
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
failed=0
for program in "$@"; do
  if ! header=$("$readelf" -hW "$program") || ! segments=$("$readelf" -lW "$program") ||
     ! dynamic=$("$readelf" -dW "$program"); then
    echo "$program: readelf failed"
    failed=1
    continue
  fi
  type=$(sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p' <<<"$header")
  problems=""
  grep -q '^ *INTERP ' <<<"$segments" && problems+=" an interpreter ($(grep -o 'interpreter: [^]]*' <<<"$segments"));"
  needed=$(grep '(NEEDED)' <<<"$dynamic" | sed 's/.*\[\(.*\)\]/\1/' | tr '\n' ' ')
  [ -n "$needed" ] && problems+=" needs ${needed% };"
  [ "$type" = "$want" ] || problems+=" type $type, not $want;"
  size=
  if [ "$limit" != - ]; then
    if "$strip" -o "$stripped" "$program"; then
      size=$(stat -c %s "$stripped")
      [ "$size" -le "$limit" ] || problems+=" $size bytes stripped, over $limit;"
      size=", $size bytes stripped"
    else
      problems+=" strip failed;"
    fi
  fi
  if [ -n "$problems" ]; then
    echo "$program:$problems"
    failed=1
  else
    echo "$program: static, type $type$size"
  fi
done
exit $failed
