# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# bootvars on an environment written to NAND: read from dumps that nanddump
# and dd make, and straight from the partition's character and block devices;
# then with the current copy's first page made unreadable, as on worn NAND.
# The environment (made on the host, CRC-32 from gzip) has a current block 1
# and, past the two blocks, a decoy that must never count.
#case bootvars.nanddump-file
#case bootvars.dd-file
#case bootvars.mtd-char-device
#case bootvars.mtd-block-device
#case bootvars.damaged-copy-mtd-char-device
#case bootvars.damaged-copy-mtd-block-device
#case bootvars.file-from-2040
#case bootvars.ubi-volume
#case bootvars.ubi-volumes-through-pipe
. /lab/lib.sh

ENV=/dev/mtd0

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

# ecc_failures: the partition's count of reads that its ECC could not correct.
ecc_failures() { cat /sys/class/mtd/mtd0/ecc_failures; }

# damage_page OFFSET: the page at OFFSET gets two flipped bits in one byte,
# more than the kernel's 1-bit hamming code corrects. Its block is copied raw
# with its OOB (the ECC computed for the good data), changed, erased and
# written back raw; the other pages of the block stay readable.
damage_page() {
  step "nanddump the block raw" nanddump -q -n -o -s "$1" -l 131072 -f /tmp/env.block $ENV &&
    step "a whole block" [ "$(wc -c < /tmp/env.block)" = $((64 * 2112)) ] || return 1
  byte=$(od -An -tu1 -j 16 -N 1 /tmp/env.block | tr -d ' ')
  step "flip bits 0 and 1 of byte 16" sh -c \
    "printf '\\$(printf %03o $((byte ^ 3)))' | dd of=/tmp/env.block bs=1 seek=16 conv=notrunc 2>/dev/null"
  step "erase the block" flash_erase -q $ENV "$1" 1
  step "nandwrite the block raw" nandwrite -q -n -o -s "$1" $ENV /tmp/env.block
  step "damaged block on flash" on_flash_raw $ENV "$1" /tmp/env.block
  # Read through the kernel, the page must count as uncorrectable.
  before=$(ecc_failures)
  dd if=$ENV of=/dev/null bs=2048 skip=$(($1 / 2048)) count=1 2>/dev/null
  step "an uncorrectable ECC error ($before failures before the read, $(ecc_failures) after)" \
    [ "$(ecc_failures)" -gt "$before" ]
  step "drop the caches" sh -c 'echo 3 > /proc/sys/vm/drop_caches'
}

bootvars_flash() {
  setup_start
  step erase erase $ENV
  step nandwrite nandwrite -q -p $ENV $F/env.bin
  step "environment on flash" on_flash $ENV 0 $F/env.bin
  step nanddump nanddump -q -f /tmp/env.nanddump $ENV
  step dd dd if=$ENV of=/tmp/env.dd bs=131072
  printf 'bootcmd=%s\n' "$(cat $F/env-bootcmd.expected)" > /tmp/bootcmd.line

  run_bootvars bootvars.nanddump-file /tmp/bootcmd.line /tmp/env.nanddump bootcmd
  run_bootvars bootvars.dd-file $F/env-bootcmd.expected -n /tmp/env.dd bootcmd
  run_bootvars bootvars.mtd-char-device $F/env-dump.expected -d $ENV
  run_bootvars bootvars.mtd-block-device /tmp/bootcmd.line /dev/mtdblock0 bootcmd

  # The current copy (block 1) unreadable: the character device hands out
  # the page as it is with the error, so the copy's CRC-32 fails and the older
  # copy counts. The block device fails the read; that outcome is recorded.
  setup_start
  step erase erase $ENV
  step nandwrite nandwrite -q -p $ENV $F/env.bin
  step "environment on flash" on_flash $ENV 0 $F/env.bin
  damage_page 0x20000
  run_bootvars bootvars.damaged-copy-mtd-char-device $F/env-bootcmd-old.expected -n $ENV bootcmd
  bootvars -n /dev/mtdblock0 bootcmd > /tmp/bootvars.out 2> /tmp/bootvars.err
  status=$?
  [ "$status" = 15 ] && empty /tmp/bootvars.out
  report $? bootvars.damaged-copy-mtd-block-device "status $status, expected 15; out '$(peek /tmp/bootvars.out)', err '$(peek /tmp/bootvars.err)'"
}

# An environment kept in UBI (/dev/mtd6 attached as ubi0): whole in one
# volume, and one copy in each of two volumes, joined through a pipe as a
# script reads them (the initramfs has no /dev/stdin).
#   ubi0_0 env-a: the older copy   ubi0_1 env-b: the current copy
#   ubi0_2 env: both copies and the decoy, as on the raw partition
bootvars_ubi() {
  setup_start
  head -c 131072 $F/env.bin > /tmp/env-a.bin
  dd if=$F/env.bin of=/tmp/env-b.bin bs=131072 skip=1 count=1 2>/dev/null
  step "ubiattach /dev/mtd6" ubiattach -m 6 -d 0 > /dev/null
  step "ubimkvol env-a" ubimkvol /dev/ubi0 -n 0 -N env-a -s 131072 > /dev/null
  step "ubimkvol env-b" ubimkvol /dev/ubi0 -n 1 -N env-b -s 131072 > /dev/null
  step "ubimkvol env" ubimkvol /dev/ubi0 -n 2 -N env -s 393216 > /dev/null
  step "ubiupdatevol /dev/ubi0_0" ubiupdatevol /dev/ubi0_0 /tmp/env-a.bin
  step "ubiupdatevol /dev/ubi0_1" ubiupdatevol /dev/ubi0_1 /tmp/env-b.bin
  step "ubiupdatevol /dev/ubi0_2" ubiupdatevol /dev/ubi0_2 $F/env.bin
  step "env-a in /dev/ubi0_0" in_volume /dev/ubi0_0 /tmp/env-a.bin
  step "env-b in /dev/ubi0_1" in_volume /dev/ubi0_1 /tmp/env-b.bin
  step "environment in /dev/ubi0_2" in_volume /dev/ubi0_2 $F/env.bin

  run_bootvars bootvars.ubi-volume $F/env-bootcmd.expected -n /dev/ubi0_2 bootcmd
  { head -c 131072 /dev/ubi0_0; head -c 131072 /dev/ubi0_1; } |
    bootvars -d /proc/self/fd/0 > /tmp/bootvars.out 2> /tmp/bootvars.err
  status=$?
  [ "$status" = 0 ] && same /tmp/bootvars.out $F/env-dump.expected && empty /tmp/bootvars.err
  report $? bootvars.ubi-volumes-through-pipe "{ head -c 131072 /dev/ubi0_0; head -c 131072 /dev/ubi0_1; } | bootvars -d /proc/self/fd/0: status $status, out '$(peek /tmp/bootvars.out)', err '$(peek /tmp/bootvars.err)'"
}

# With the clock past 2038: a dump file written now.
bootvars_2040() {
  setup_start
  step "copy the dump" cp /tmp/env.dd /tmp/env-2040.bin
  run_bootvars bootvars.file-from-2040 /tmp/bootcmd.line /tmp/env-2040.bin bootcmd
}
