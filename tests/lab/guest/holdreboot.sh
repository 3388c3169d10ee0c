# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# holdreboot at its real paths, fed by a uinput keyboard through the kernel's
# evdev: /dev/input/event0 is the lab's keyboard, and the stand-in reboot
# script keeps a record of each run, which is what the cases count. One
# keyboard lives through a whole case: its end is a keyboard pulled out.
#case holdreboot.hold-9s-no-reboot
#case holdreboot.hold-12s-reboots
#case holdreboot.failing-script-needs-new-hold
#case holdreboot.closed-stdout-reboots
#case holdreboot.vanished-device-bounded
#case holdreboot.vanished-device-returns
#case holdreboot.clock-past-2038
#case holdreboot.idle-costs-nothing
#case holdreboot.stderr-reader-gone-reboots
. /lab/lib.sh

RECORD=/tmp/reboot.record
SCRIPT=/var/www/cgi-bin/reboot.cgi

# stand_in N [cgi]: the reboot script fails its first N runs, then succeeds;
# with cgi it first writes a header to its standard output, as the web
# interface's script does, and fails when it cannot. The script is made once:
# chmod cannot stat a file written past 2038. These steps run beside the flash
# scenarios, so they keep their own step_err.
stand_in() {
  step_err=/tmp/hr.step.err
  setup_start
  if [ ! -e $SCRIPT ]; then
    step "stand-in script" sh -c "cat > $SCRIPT" <<'SCRIPT'
#!/bin/sh
set -e
echo run >> /tmp/reboot.record
read -r failures mode < /tmp/reboot.failures
[ "$mode" != cgi ] || echo 'Content-type: text/plain'
[ "$(wc -l < /tmp/reboot.record)" -gt "$failures" ]
SCRIPT
    step "chmod stand-in script" chmod 755 $SCRIPT
  fi
  step "stand-in failures" sh -c "echo '$1 ${2:-}' > /tmp/reboot.failures"
  step "empty record" sh -c ": > $RECORD"
}
runs() { wc -l < $RECORD | tr -d ' '; }

# keyboard WORDS...: a uinput keyboard (keyfeed) in the background, made
# before the watcher starts; it plays WORDS once the watcher has it open.
keyboard() {
  spawn kbd /tmp/kbd.out /tmp/kbd.err keyfeed wait-open "$@"
  until read -r node < /tmp/kbd.out || ! running kbd; do usleep 10000; done
}

# keyboard_done: waits for the keyboard's words to be played (it is then
# gone); fails when it did not play them all on /dev/input/event0.
keyboard_done() {
  kbd_status=$(finish kbd 60)
  read -r node < /tmp/kbd.out
  fed="keyfeed status $kbd_status on $node"
  [ "$kbd_status" = 0 ] && [ "$node" = event0 ]
}

# The debug lines with the press and release times masked; $times lists them.
masked_debug() {
  sed -e 's/ pressed on [0-9]*$/ pressed on T/' -e 's/ released on [0-9]*$/ released on T/' \
    /tmp/hr.out > /tmp/hr.out.masked
  times=$(sed -n 's/^Button. [a-z]* on //p' /tmp/hr.out | tr '\n' ' ')
}

# every_time_in FROM TO: each of $times lies within [FROM, TO].
every_time_in() {
  for t in $times; do
    echo "$t $1 $2" | awk '{ exit !($1 >= $2 && $1 <= $3) }' || return 1
  done
}

# play_hold FAILURES COMMAND WORDS...: the stand-in script fails its first
# FAILURES runs (FAILURES may read "0 cgi", see stand_in); a keyboard plays
# WORDS to COMMAND, a holdreboot command line run by sh with its output in
# /tmp/hr.out and /tmp/hr.err, which gets 5 s after the last word to end.
# Sets fed and fed_ok (keyboard_done), status (finish), start and end (the
# clock around the run), and the masked debug lines with their $times.
play_hold() {
  stand_in $1
  play_command=$2
  shift 2
  start=$(date +%s)
  keyboard "$@"
  spawn hr /tmp/hr.out /tmp/hr.err sh -c "exec $play_command"
  keyboard_done
  fed_ok=$?
  status=$(finish hr 5)
  end=$(date +%s)
  masked_debug
}

# A 9-second hold and release, then a 12-second hold with the other code of
# each button: only the second runs the script, on its first release record.
hold_cases() {
  play_hold 0 'holdreboot debug' down 59 down 106 sleep 9000 up 59 up 106 sleep 1000 \
    down 105 down 167 sleep 12000 up 105 up 167
  cat > /tmp/hr.out.expected <<LINES
KEY> type: 1, code: 59, value: 1
Button1 pressed on T
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 106, value: 1
Button2 pressed on T
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 59, value: 0
Button1 released on T
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 106, value: 0
Button2 released on T
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 105, value: 1
Button1 pressed on T
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 167, value: 1
Button2 pressed on T
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 105, value: 0
LINES
  printf 'UPDATER RESET: REBOOT NORMAL FIRMWARE\n' > /tmp/hr.err.expected
  # The first hold's records, both releases included, and the watching after.
  head -n 12 /tmp/hr.out.masked > /tmp/hr.first
  head -n 12 /tmp/hr.out.expected > /tmp/hr.first.expected
  [ "$fed_ok" = 0 ] && same /tmp/hr.first /tmp/hr.first.expected &&
    [ "$(wc -l < /tmp/hr.out)" -gt 12 ]
  report $? holdreboot.hold-9s-no-reboot "$fed; first hold's lines: '$(peek /tmp/hr.first)'"

  [ "$fed_ok" = 0 ] && [ "$status" = 0 ] && [ "$(runs)" = 1 ] && every_time_in "$start" "$end" &&
    same /tmp/hr.out.masked /tmp/hr.out.expected && same /tmp/hr.err /tmp/hr.err.expected
  report $? holdreboot.hold-12s-reboots "$fed; status $status; script runs $(runs); times $times(run $start-$end); lines after the first hold '$(tail -n +13 /tmp/hr.out | peek -)'; err '$(peek /tmp/hr.err)'"
}

# The script fails once (run by a press of another key after 12 s). Records
# keep coming while both keys stay down, but only a new press and hold runs
# the script again. The debug lines tell it.
failing_script_case() {
  play_hold 1 'holdreboot debug' down 59 down 106 sleep 12000 down 28 up 28 sleep 2000 \
    down 28 up 28 up 59 up 106 down 59 down 106 sleep 12000 up 59 up 106
  cat > /tmp/hr.out.expected <<LINES
KEY> type: 1, code: 59, value: 1
Button1 pressed on T
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 106, value: 1
Button2 pressed on T
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 28, value: 1
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 28, value: 0
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 28, value: 1
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 28, value: 0
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 59, value: 0
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 106, value: 0
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 59, value: 1
Button1 pressed on T
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 106, value: 1
Button2 pressed on T
KEY> type: 0, code: 0, value: 0
KEY> type: 1, code: 59, value: 0
LINES
  printf 'UPDATER RESET: REBOOT NORMAL FIRMWARE\nError cant reboot device\nUPDATER RESET: REBOOT NORMAL FIRMWARE\n' \
    > /tmp/hr.err.expected
  [ "$fed_ok" = 0 ] && [ "$status" = 0 ] && [ "$(runs)" = 2 ] && every_time_in "$start" "$end" &&
    same /tmp/hr.out.masked /tmp/hr.out.expected && same /tmp/hr.err /tmp/hr.err.expected
  report $? holdreboot.failing-script-needs-new-hold "$fed; status $status; script runs $(runs); times $times(run $start-$end); out '$(peek /tmp/hr.out.masked)'; err '$(peek /tmp/hr.err)'"
}

# Started with its standard output closed, as a daemon may start it: the
# reboot script must still get a usable standard output (its header line).
closed_stdout_case() {
  play_hold '0 cgi' 'holdreboot >&-' down 59 down 106 sleep 12000 up 59 up 106
  printf 'UPDATER RESET: REBOOT NORMAL FIRMWARE\n' > /tmp/hr.err.expected
  [ "$fed_ok" = 0 ] && [ "$status" = 0 ] && [ "$(runs)" = 1 ] && same /tmp/hr.err /tmp/hr.err.expected
  report $? holdreboot.closed-stdout-reboots "$fed; status $status; script runs $(runs); err '$(peek /tmp/hr.err)'"
}

# The keyboard goes away while watched: the complaint comes at most about
# once a second and the watcher sleeps; when a keyboard comes back at the
# same path, it is watched again and a hold reboots.
vanished_device_case() {
  stand_in 0
  keyboard sleep 200
  spawn hr /dev/null /tmp/hr.err holdreboot
  watcher=$pid
  keyboard_done
  fed_ok=$?
  sleep 1
  lines0=$(wc -l < /tmp/hr.err)
  ticks0=$(awk '{ print $14 + $15 }' /proc/$watcher/stat)
  sleep 5
  lines=$(($(wc -l < /tmp/hr.err) - lines0))
  ticks=$(($(awk '{ print $14 + $15 }' /proc/$watcher/stat) - ticks0))
  [ "$fed_ok" = 0 ] && running hr && [ "$lines" -le 12 ] && [ "$ticks" -le 50 ]
  report $? holdreboot.vanished-device-bounded "$fed; over 5 s without the device: $lines lines, $ticks CPU ticks of 1/100 s; first lines '$(peek /tmp/hr.err)'"

  fed="no new keyboard: the watcher had ended"
  fed_ok=1
  if running hr; then
    keyboard down 59 down 167 sleep 12000 up 59 up 167
    keyboard_done
    fed_ok=$?
  fi
  status=$(finish hr 3)
  [ "$fed_ok" = 0 ] && [ "$status" = 0 ] && [ "$(runs)" = 1 ]
  report $? holdreboot.vanished-device-returns "new keyboard: $fed; status $status; script runs $(runs)"
}

# Standard error a pipe whose reader has gone, as `holdreboot 2>&1 | logger`
# leaves it when logger is restarted: its lines are lost, and the hold still
# reboots. The keyboard first stays idle for 11 s: blocked in its read after
# start-up, the watcher uses no CPU for 10 s of it (at most 2 clock ticks of
# 1/100 s, utime and stime in /proc/PID/stat).
reader_gone_idle_case() {
  stand_in 0
  : > /tmp/hr.pipe.pid
  : > /tmp/hr.pipe.status
  keyboard sleep 11000 down 59 down 106 sleep 12000 up 59 up 106
  spawn hr /tmp/hr.out /tmp/hr.err sh -c '{ holdreboot & echo $! > /tmp/hr.pipe.pid; wait $!;
    echo $? > /tmp/hr.pipe.status; } 2>&1 >/dev/null | true'
  until read -r watcher < /tmp/hr.pipe.pid; do usleep 10000; done
  until ls -l /proc/$watcher/fd 2>/dev/null | grep -q /dev/input/event0 || [ ! -d /proc/$watcher ]; do
    usleep 10000
  done
  ticks_start=$(awk '{ print $14 + $15 }' /proc/$watcher/stat)
  sleep 10
  ticks_end=$(awk '{ print $14 + $15 }' /proc/$watcher/stat)
  ticks=$((ticks_end - ticks_start))
  running hr && [ "$ticks" -le 2 ]
  report $? holdreboot.idle-costs-nothing "over 10 s idle: $ticks CPU ticks of 1/100 s ($ticks_start for the start-up)"

  keyboard_done
  fed_ok=$?
  status=$(finish hr 5)
  read -r watcher_status < /tmp/hr.pipe.status
  [ "$fed_ok" = 0 ] && [ "$status" = 0 ] && [ "$watcher_status" = 0 ] && [ "$(runs)" = 1 ] &&
    empty /tmp/hr.err
  report $? holdreboot.stderr-reader-gone-reboots "$fed; watcher status ${watcher_status:-none}; script runs $(runs); err '$(peek /tmp/hr.err)'"
}

holdreboot_cases() {
  hold_cases
  failing_script_case
  closed_stdout_case
  vanished_device_case
  reader_gone_idle_case
}

# With the clock past 2038-01-19 (run-all.sh sets 2040-01-01): a real hold
# still reboots, and the debug lines show the whole seconds.
holdreboot_2040() {
  play_hold 0 'holdreboot debug' down 105 down 106 sleep 12000 up 105 up 106
  [ "$fed_ok" = 0 ] && [ "$status" = 0 ] && [ "$(runs)" = 1 ] && [ -n "$times" ] &&
    every_time_in 2208988800 2208992400
  report $? holdreboot.clock-past-2038 "$fed; status $status; script runs $(runs); press times $times; err '$(peek /tmp/hr.err)'"
}
