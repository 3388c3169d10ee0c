# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# eccprobe and volprobe: a small NAND dump and JFFS2 images made by mkfs.jffs2;
# the answer is the exit status.
echo; echo "=== eccprobe, volprobe ==="

# Shows a probe reading the file $2 on standard input, and its answer, which
# must be $1.
probeFile() { # expected input command...
  local expected=$1 input=$2; shift 2
  printf '\n$ %s < %s\n' "$*" "$input"
  local status=0
  "$@" <"$input" || status=$?
  statusIs "$expected" "$status"
}
erased() { head -c "$1" /dev/zero | tr '\0' '\377'; }
# One NAND page record: 2048 data bytes, then 64 OOB bytes: bad block marker,
# ECC bytes ($1: hamming in OOB 1 to 12, bch8 in 2 to 57), the rest erased.
nandPage() {
  head -c 2048 /dev/urandom
  case $1 in
    hamming) erased 1; head -c 12 /dev/urandom; erased 51 ;;
    bch8) erased 2; head -c 56 /dev/urandom; erased 6 ;;
    erased) erased 64 ;;
  esac
}
{ nandPage hamming; nandPage hamming; erased 2112; nandPage hamming; } >"$WORK/hamming.nand"
{ nandPage bch8; erased 2112; nandPage bch8; } >"$WORK/bch8.nand"
{ cat "$WORK/hamming.nand"; nandPage bch8; } >"$WORK/mixed.nand"
head -c 5000 "$WORK/hamming.nand" >"$WORK/cut.nand"

ecc=$BIN/flashprobes/eccprobe/eccprobe
show 0 "$ecc" -v
probeFile 0 "$WORK/hamming.nand" "$ecc"
probeFile 1 "$WORK/bch8.nand" "$ecc"
probeFile 4 "$WORK/mixed.nand" "$ecc"
probeFile 5 "$WORK/cut.nand" "$ecc"
probeFile 3 /dev/null "$ecc"

mkdir -p "$WORK/rootfs/etc"
echo device >"$WORK/rootfs/etc/hostname"
PATH=$PATH:/usr/sbin:/sbin mkfs.jffs2 -q -l -r "$WORK/rootfs" -o "$WORK/little.jffs2"
PATH=$PATH:/usr/sbin:/sbin mkfs.jffs2 -q -b -r "$WORK/rootfs" -o "$WORK/big.jffs2"
{ erased 4096; cat "$WORK/little.jffs2"; } >"$WORK/padded.jffs2"
{ erased 4100; cat "$WORK/little.jffs2"; } >"$WORK/misaligned.jffs2"

vol=$BIN/flashprobes/volprobe/volprobe
show 0 "$vol" -v
probeFile 0 "$WORK/little.jffs2" "$vol"
probeFile 0 "$WORK/padded.jffs2" "$vol"
probeFile 1 "$WORK/misaligned.jffs2" "$vol"
probeFile 1 "$WORK/big.jffs2" "$vol"
