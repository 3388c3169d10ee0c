# eccprobe on what nanddump reads back from a simulated 2048+64 NAND chip:
# pages written raw with nandwrite in two controllers' OOB layouts, pages under
# the kernel's own software ECC, an erased partition, and dumps cut short.
. /lab/lib.sh

ECC=/dev/mtd1

# probe_case CASE EXPECTED DETAIL: nanddump (pages with OOB, no correction)
# piped into eccprobe.
probe_case() {
  nanddump -q -n -o $ECC | eccprobe
  expect_status "$1" "$2" $? "$3"
}

eccprobe_flash() {
  erase $ECC
  probe_case eccprobe.erased-partition 3 "nothing programmed"

  erase $ECC
  nandwrite -q -n -o $ECC $F/nand-hamming.raw
  probe_case eccprobe.hamming-pages 0 "raw pages, ECC in OOB 1-12"

  erase $ECC
  nandwrite -q -n -o $ECC $F/nand-bch8.raw
  probe_case eccprobe.bch8-pages 1 "raw pages, ECC in OOB 2-57"

  erase $ECC
  nandwrite -q -n -o $ECC $F/nand-hamming.raw
  nandwrite -q -n -o -s 0x20000 $ECC $F/nand-bch8.raw
  probe_case eccprobe.mixed-pages 4 "hamming pages in block 0, BCH8 pages in block 1"

  # The kernel's software hamming code on large pages keeps its 24 ECC bytes
  # at the end of the OOB (40-63), which is neither layout: "other", once
  # nanddump shows the ECC there and OOB 0-39 erased.
  erase $ECC
  nandwrite -q -p $ECC $F/nand-data.bin
  oob=$(nanddump -q -n -o -l 2048 $ECC | tail -c 64 | hex)
  erased40=$(head -c 40 /dev/zero | tr '\0' '\377' | hex)
  erased24=$(head -c 24 /dev/zero | tr '\0' '\377' | hex)
  nanddump -q -n -o $ECC | eccprobe
  status=$?
  [ "$(echo "$oob" | cut -c 1-80)" = "$erased40" ] && [ "$(echo "$oob" | cut -c 81-128)" != "$erased24" ] &&
    [ "$status" = 2 ]
  report $? eccprobe.kernel-ecc-pages "status $status, expected 2; OOB of page 0: $oob"

  # Cut inside a record: in the second page's data, and in the first OOB.
  erase $ECC
  nandwrite -q -n -o $ECC $F/nand-hamming.raw
  for cut in 3000 2100; do
    nanddump -q -n -o $ECC > /tmp/ecc.dump
    head -c $cut /tmp/ecc.dump | eccprobe
    expect_status eccprobe.dump-cut-at-$cut 5 $?
  done
}
