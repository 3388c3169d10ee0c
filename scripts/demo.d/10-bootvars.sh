# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# bootvars: a two-block environment dump, block 1 newer (flag byte 2 > 1).
echo; echo "=== bootvars ==="

# One layout-2 block: little-endian CRC-32 of the data area, flag byte, data.
# gzip's trailer carries exactly that CRC-32, little-endian.
envBlock() { # flag, then "name=value" records
  local flag=$1; shift
  local data="$WORK/data"
  { printf '%s\0' "$@"; head -c 131067 /dev/zero; } | head -c 131067 >"$data"
  gzip -1 -c "$data" | tail -c 8 | head -c 4
  printf "\\x$(printf %02x "$flag")"
  cat "$data"
}
{
  envBlock 1 "bootcmd=run nandboot" "bootdelay=3" "ipaddr=192.168.1.10"
  envBlock 2 "bootcmd=run nandboot" "bootdelay=1" "ipaddr=192.168.1.20" "ethaddr=00:11:22:33:44:55"
} >"$WORK/env.bin"

show 0 "$BIN/envprinter/bootvars" -d "$WORK/env.bin"
show 0 "$BIN/envprinter/bootvars" -v "$WORK/env.bin" ipaddr bootdelay serverip
printf '\n$ value=$(bootvars -n %s bootcmd)\n' "$WORK/env.bin"
status=0
value=$("$BIN/envprinter/bootvars" -n "$WORK/env.bin" bootcmd) || status=$?
echo "value='$value'"
statusIs 0 "$status"
[ "$value" = "run nandboot" ] || { echo "demo: the value should be 'run nandboot'" >&2; exit 1; }
show 12 "$BIN/envprinter/bootvars" "$WORK/missing.bin"

# A pipe, like a device, has no size: it is read up to the two blocks.
printf '\n$ cat %s | bootvars /dev/stdin bootcmd\n' "$WORK/env.bin"
status=0
cat "$WORK/env.bin" | "$BIN/envprinter/bootvars" /dev/stdin bootcmd || status=$?
statusIs 0 "$status"
# A FIFO: the open waits for the writer, which may come second.
mkfifo "$WORK/env.fifo"
printf '\n$ bootvars %s bootdelay & cat %s >%s\n' "$WORK/env.fifo" "$WORK/env.bin" "$WORK/env.fifo"
"$BIN/envprinter/bootvars" "$WORK/env.fifo" bootdelay &
reader=$!
cat "$WORK/env.bin" >"$WORK/env.fifo"
status=0
wait "$reader" || status=$?
statusIs 0 "$status"
# Output that cannot be written is a failure, not an empty value.
printf '\n$ bootvars -n %s bootcmd >/dev/full\n' "$WORK/env.bin"
status=0
"$BIN/envprinter/bootvars" -n "$WORK/env.bin" bootcmd >/dev/full || status=$?
statusIs 17 "$status"
