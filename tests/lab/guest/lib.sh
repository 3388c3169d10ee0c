# Shared by the scenario scripts: one result line per case on the console,
# which the host turns into one CTest result each.
#   LAB-RESULT <case> PASS|FAIL <detail on one line>

F=/lab/fixtures

result() {  # CASE PASS|FAIL DETAIL
  echo "LAB-RESULT $1 $2 $(printf '%s' "$3" | tr '\n\r' '||' | cut -c 1-500)"
}

# report STATUS CASE DETAIL: PASS when STATUS (of the checks just made) is 0.
#   [ "$status" = 0 ] && same out expected; report $? case "detail"
report() {
  if [ "$1" = 0 ]; then result "$2" PASS "$3"; else result "$2" FAIL "$3"; fi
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
