# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# eccprobe on what nanddump reads back from a simulated 2048+64 NAND chip:
# pages written raw with nandwrite in two controllers' OOB layouts, pages under
# the kernel's own software ECC, an erased partition, and dumps cut short.
#case eccprobe.erased-partition
#case eccprobe.hamming-pages
#case eccprobe.bch8-pages
#case eccprobe.mixed-pages
#case eccprobe.kernel-ecc-pages
#case eccprobe.dump-cut-at-3000
#case eccprobe.dump-cut-at-2100
. /lab/lib.sh

ECC=/dev/mtd1
DUMP=/tmp/ecc.dump

# dump_ecc: the whole partition, pages with OOB and no correction, in $DUMP,
# as steps: nanddump's status, and one record per page of the partition.
dump_ecc() {
  rm -f $DUMP
  step nanddump nanddump -q -n -o -f $DUMP $ECC &&
    step "dump of the whole partition" [ "$(wc -c < $DUMP)" = $(($(cat /sys/class/mtd/mtd1/size) / 2048 * 2112)) ]
}

# raw_pages FILE [OFFSET]: pages with OOB written raw, and read back as written.
raw_pages() {
  step "nandwrite $1" nandwrite -q -n -o -s "${2:-0}" $ECC "$1" &&
    step "$1 on flash" on_flash_raw $ECC "${2:-0}" "$1"
}

# probe_case CASE EXPECTED DETAIL: the dump into eccprobe.
probe_case() {
  dump_ecc
  eccprobe < $DUMP
  expect_status "$1" "$2" $? "$3"
}

eccprobe_flash() {
  setup_start
  step erase erase $ECC
  erased_file $(cat /sys/class/mtd/mtd1/size) /tmp/ecc.erased
  step "partition erased" on_flash $ECC 0 /tmp/ecc.erased
  probe_case eccprobe.erased-partition 3 "nothing programmed"

  setup_start
  step erase erase $ECC
  raw_pages $F/nand-hamming.raw
  probe_case eccprobe.hamming-pages 0 "raw pages, ECC in OOB 1-12"

  setup_start
  step erase erase $ECC
  raw_pages $F/nand-bch8.raw
  probe_case eccprobe.bch8-pages 1 "raw pages, ECC in OOB 2-57"

  setup_start
  step erase erase $ECC
  raw_pages $F/nand-hamming.raw
  raw_pages $F/nand-bch8.raw 0x20000
  probe_case eccprobe.mixed-pages 4 "hamming pages in block 0, BCH8 pages in block 1"

  # The kernel's software hamming code on large pages keeps its 24 ECC bytes
  # at the end of the OOB (40-63), which is neither layout: "other", once
  # nanddump shows the ECC there and OOB 0-39 erased.
  setup_start
  step erase erase $ECC
  step nandwrite nandwrite -q -p $ECC $F/nand-data.bin
  step "data on flash" on_flash $ECC 0 $F/nand-data.bin
  dump_ecc
  oob=$(head -c 2112 $DUMP | tail -c 64 | hex)
  erased40=$(head -c 40 /dev/zero | tr '\0' '\377' | hex)
  erased24=$(head -c 24 /dev/zero | tr '\0' '\377' | hex)
  eccprobe < $DUMP
  status=$?
  [ "$(echo "$oob" | cut -c 1-80)" = "$erased40" ] && [ "$(echo "$oob" | cut -c 81-128)" != "$erased24" ] &&
    [ "$status" = 2 ]
  report $? eccprobe.kernel-ecc-pages "status $status, expected 2; OOB of page 0: $oob"

  # Cut inside a record: in the second page's data, and in the first OOB.
  setup_start
  step erase erase $ECC
  raw_pages $F/nand-hamming.raw
  dump_ecc
  head -c 3000 $DUMP | eccprobe
  expect_status eccprobe.dump-cut-at-3000 5 $?
  head -c 2100 $DUMP | eccprobe
  expect_status eccprobe.dump-cut-at-2100 5 $?
}
