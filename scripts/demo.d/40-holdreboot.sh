# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# holdreboot: a copy built with its two fixed paths in $WORK (a FIFO for the
# input device, a stand-in for the reboot script) and a clock set by
# libfaketime, so nothing here waits eleven seconds or reboots anything.
echo; echo "=== holdreboot ==="

hr=$WORK/holdreboot
mkdir -p "$hr"
c++ -std=c++17 -Os -Iupdaterexit -Istreams \
  -DHOLDREBOOT_DEVICE_PATH="\"$hr/event0\"" -DHOLDREBOOT_SCRIPT_PATH="\"$hr/reboot.cgi\"" \
  updaterexit/*.cpp streams/*.cpp -o "$hr/holdreboot"
printf '#!/bin/sh\necho "(stand-in reboot.cgi ran)" >&2\n' >"$hr/reboot.cgi"
chmod +x "$hr/reboot.cgi"

show 1 "$hr/holdreboot" debug   # no device yet

# One input_event record in a single write: the unused timestamp (two longs),
# then type, code and value, little-endian.
record() { # type code value
  local format="" i
  for ((i = 0; i < 2 * $(getconf LONG_BIT) / 8; i++)); do format+='\x00'; done
  format+=$(printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)))
  format+=$(printf '\\x%02x\\x%02x' $(($2 & 255)) $(($2 >> 8 & 255)))
  format+=$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($3 & 255)) $(($3 >> 8 & 255)) \
    $(($3 >> 16 & 255)) $(($3 >> 24 & 255)))
  printf "$format"
}
clock() { echo "2026-01-01 08:00:$1" >"$hr/clock.new" && mv "$hr/clock.new" "$hr/clock"; }

if ls /usr/lib/*/faketime/libfaketime.so.1 >/dev/null 2>&1; then
  mkfifo "$hr/event0"
  clock 00
  # F1 and RIGHT pressed at 08:00:00, then the writer closes as an unplugged
  # keyboard would: one line, and holdreboot opens the device again once a
  # second. Held keys do not survive that: the record at :11 does nothing.
  # Pressed again at :11, a record at :21 does nothing, one at :22 reboots.
  (
    { record 1 59 1; record 1 106 1; record 0 0 0; sleep 0.5; } >"$hr/event0"
    sleep 2; clock 11
    {
      record 0 0 0; record 1 59 1; record 1 106 1; record 0 0 0; sleep 0.5
      clock 21; record 0 0 0; sleep 0.5
      clock 22; record 0 0 0; sleep 5
    } >"$hr/event0"
  ) &
  show 0 timeout 15 env TZ=UTC LD_PRELOAD='/usr/$LIB/faketime/libfaketime.so.1' \
    FAKETIME_TIMESTAMP_FILE="$hr/clock" FAKETIME_NO_CACHE=1 "$hr/holdreboot" debug
  kill $! 2>/dev/null || true
  wait 2>/dev/null || true
else
  echo "(install faketime to see a hold of eleven faked seconds)"
fi
