# bootvars on an environment written to NAND: read from dumps that nanddump
# and dd make, and straight from the partition's character and block devices.
# The environment (made on the host, CRC-32 from gzip) has a current block 1
# and, past the two blocks, a decoy that must never count.
. /lab/lib.sh

# run_bootvars CASE EXPECTED-OUT ARGS...: status 0, output exact, stderr empty.
run_bootvars() {
  name=$1
  expected=$2
  shift 2
  bootvars "$@" > /tmp/bootvars.out 2> /tmp/bootvars.err
  status=$?
  [ "$status" = 0 ] && same /tmp/bootvars.out "$expected" && empty /tmp/bootvars.err
  report $? "$name" "bootvars $*: status $status, out '$(peek /tmp/bootvars.out)', err '$(peek /tmp/bootvars.err)'"
}

bootvars_flash() {
  erase /dev/mtd0
  nandwrite -q -p /dev/mtd0 $F/env.bin
  nanddump -q -f /tmp/env.nanddump /dev/mtd0
  dd if=/dev/mtd0 of=/tmp/env.dd bs=131072 2>/dev/null
  printf 'bootcmd=%s\n' "$(cat $F/env-bootcmd.expected)" > /tmp/bootcmd.line

  run_bootvars bootvars.nanddump-file /tmp/bootcmd.line /tmp/env.nanddump bootcmd
  run_bootvars bootvars.dd-file $F/env-bootcmd.expected -n /tmp/env.dd bootcmd
  run_bootvars bootvars.mtd-char-device $F/env-dump.expected -d /dev/mtd0
  run_bootvars bootvars.mtd-block-device /tmp/bootcmd.line /dev/mtdblock0 bootcmd
}

# With the clock past 2038: a dump file written now.
bootvars_2040() {
  cp /tmp/env.dd /tmp/env-2040.bin
  run_bootvars bootvars.file-from-2040 /tmp/bootcmd.line /tmp/env-2040.bin bootcmd
}
