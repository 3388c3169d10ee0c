# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# Shared by the scenario scripts: one result line per case on the console,
# which the host turns into one CTest result each.
#   LAB-RESULT <case> PASS|FAIL <detail on one line>

F=/lab/fixtures

result() {  # CASE PASS|FAIL DETAIL
  echo "LAB-RESULT $1 $2 $(printf '%s' "$3" | tr '\n\r' '||' | cut -c 1-500)"
}

# report STATUS CASE DETAIL: PASS when STATUS (of the checks just made) is 0
# and no setup step has failed since the last setup_start.
#   [ "$status" = 0 ] && same out expected; report $? case "detail"
report() {
  if [ -n "$failed_step" ]; then
    result "$2" FAIL "setup step $failed_step; $3"
  elif [ "$1" = 0 ]; then
    result "$2" PASS "$3"
  else
    result "$2" FAIL "$3"
  fi
}

## Setup steps. A case whose setup did not happen must not pass on what the
## flash held before (an erased partition answers like a failed write):
##   setup_start
##   step erase erase $VOL
##   step nandwrite nandwrite -q -p $VOL $F/image
##   step "image on flash" on_flash $VOL 0 $F/image
##   volprobe < $VOL; expect_status ...   (FAILs naming the first failed step)
# After the first failed step the later ones are skipped. A scenario that runs
# beside the others (holdreboot's) sets its own step_err file.
failed_step=
step_err=/tmp/step.err

# setup_start: a new case's setup begins; earlier failed steps stop counting.
setup_start() { failed_step=; }

# step NAME COMMAND...: one setup step; its standard output goes where the
# caller sends it, its standard error into the detail when it fails.
step() {
  step_name=$1
  shift
  [ -z "$failed_step" ] || return 1
  "$@" 2> "$step_err"
  step_status=$?
  [ "$step_status" = 0 ] && return 0
  step_message=$(head -c 200 "$step_err")
  failed_step="'$step_name' failed (status $step_status${step_message:+: $step_message})"
  return 1
}

# on_flash DEVICE OFFSET FILE: the partition holds FILE's bytes at OFFSET (a
# multiple of 2048), read back through the kernel with its ECC.
on_flash() {
  on_flash_size=$(wc -c < "$3")
  dd if="$1" bs=2048 skip=$(($2 / 2048)) count=$(((on_flash_size + 2047) / 2048)) 2>/dev/null |
    head -c "$on_flash_size" | cmp -s - "$3"
}

# on_flash_raw DEVICE OFFSET FILE: FILE, page records of 2048 data and 64 OOB
# bytes, is on the partition at OFFSET exactly as written raw.
on_flash_raw() {
  on_flash_size=$(wc -c < "$3")
  nanddump -q -n -o -s "$2" -l $((on_flash_size / 2112 * 2048)) "$1" | cmp -s - "$3"
}

# in_volume VOLUME FILE: the UBI volume starts with FILE's bytes.
in_volume() { head -c "$(wc -c < "$2")" "$1" | cmp -s - "$2"; }

# erased_file SIZE FILE: SIZE bytes of 0xFF, as an erased region reads.
erased_file() { head -c "$1" /dev/zero | tr '\0' '\377' > "$2"; }

# mounted DIR TYPE: a TYPE file system is mounted at DIR (and DIR is not just
# a folder of the initramfs).
mounted() { grep -q "^[^ ]* $1 $2 " /proc/mounts; }

# mount_jffs2 DEVICE DIR: mounting as setup steps, checked in /proc/mounts.
mount_jffs2() {
  step "mount $1" mount -t jffs2 "$1" "$2" && step "jffs2 at $2 in /proc/mounts" mounted "$2" jffs2
}

# expect_status CASE EXPECTED ACTUAL DETAIL: for cases told by the status alone.
expect_status() {
  [ "$3" = "$2" ]
  report $? "$1" "status $3, expected $2${4:+ ($4)}"
}

# same FILE EXPECTED-FILE: the two files hold the same bytes.
same() { cmp -s "$1" "$2"; }

# empty FILE: it holds no byte (read, not stat: see below).
empty() { [ -z "$(head -c 1 "$1")" ]; }

# The start of a file, on one line, for details.
peek() { head -c 200 "$1" | tr '\n' '|'; }

# Erase a whole MTD partition (with JFFS2 clean markers when asked).
erase() { flash_erase -q "$@" 0 0; }

# Past 2038 the 32-bit busybox cannot stat a file written then (EOVERFLOW):
# test -e, test -s, rm and chmod fail on it. What runs in that phase reads and
# truncates files instead, which needs no stat.

# spawn NAME OUT ERR COMMAND...: runs COMMAND in the background with its output
# in OUT and ERR; sets $pid. Its exit status lands in /tmp/NAME.status when it
# ends (a subshell waits for it, since ash may reap it before our own wait).
spawn() {
  spawn_name=$1
  spawn_out=$2
  spawn_err=$3
  shift 3
  : > /tmp/$spawn_name.pid
  : > /tmp/$spawn_name.status
  ( "$@" > "$spawn_out" 2> "$spawn_err" &
    echo $! > /tmp/$spawn_name.pid
    wait $!
    echo $? > /tmp/$spawn_name.status ) &
  until read -r pid < /tmp/$spawn_name.pid; do usleep 10000; done
}
running() { ! read -r _ < /tmp/$1.status; }

# finish NAME SECONDS: waits for a spawned command; prints its exit status,
# or "running" when it has not ended in time (it is then killed).
finish() {
  n=0
  while running "$1" && [ "$n" -lt "$(($2 * 10))" ]; do
    usleep 100000
    n=$((n + 1))
  done
  if running "$1"; then
    read -r finish_pid < /tmp/$1.pid
    kill -9 "$finish_pid" 2>/dev/null
    while running "$1"; do usleep 10000; done
    echo running
  else
    read -r finish_status < /tmp/$1.status
    echo "$finish_status"
  fi
}

# Bytes of a file as one line of hex, for details.
hex() { od -An -tx1 -v "$@" | tr -d ' \n'; }
