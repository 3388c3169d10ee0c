#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# make-fixtures.sh OUT: the lab's inputs and their expected values, made on
# this machine by tools that know the formats (dtc, mkfs.jffs2, gzip's CRC-32,
# mkfs.xfs), never by the programs under test.
set -euo pipefail
out=$(realpath -m "$1")
rm -rf "$out"
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# COUNT bytes of one value (octal escape, e.g. 377 for 0xFF).
bytes() { head -c "$1" /dev/zero | tr '\0' "\\$2"; }
# TEXT repeated, cut to COUNT bytes (yes ends by SIGPIPE, so it stays out of
# the pipeline's status).
text() { head -c "$2" < <(yes "$1"); }

## Bootloader environment: blocks of 128 KiB, layout version 2 (CRC-32, flag
## byte, variables). gzip's trailer holds the CRC-32 of its input, least
## significant byte first, which is how the block stores it.
env_block() {  # FLAG NAME=VALUE...
  local flag=$1
  shift
  printf '%s\0' "$@" > area
  truncate -s 131067 area
  gzip -c area > area.gz
  tail -c 8 area.gz | head -c 4
  printf "\\$(printf %03o "$flag")"
  cat area
}
current=("bootcmd=run nandboot" "bootargs=console=ttyO0,115200n8 root=ubi0:rootfs rw"
         "bootdelay=1" "ethaddr=02:00:00:00:00:01")
{
  env_block 1 "bootcmd=run oldboot" "bootdelay=3"
  env_block 2 "${current[@]}"
  # Past the two blocks: a valid-looking copy that must never be read.
  env_block 9 "bootcmd=run wrongboot" "bootdelay=9"
} > "$out/env.bin"
printf '%s\n' "${current[@]}" > "$out/env-dump.expected"
printf 'run nandboot' > "$out/env-bootcmd.expected"
printf 'run oldboot' > "$out/env-bootcmd-old.expected"

## FIT images from dtc. The stripped image that fitslim must leave is dtc's
## image of the same source with the payload empty.
fit_source() {  # KERNEL-PAYLOAD FDT-PAYLOAD
  cat <<DTS
/dts-v1/;
/ {
	description = "lab image";
	#address-cells = <1>;
	images {
		kernel-1 {
			description = "kernel";
			data = /incbin/("$1");
			type = "kernel";
			arch = "arm";
			os = "linux";
			compression = "none";
			load = <0x80008000>;
			entry = <0x80008000>;
		};
		fdt-1 {
			description = "device tree";
			data = /incbin/("$2");
			type = "flat_dt";
			arch = "arm";
			compression = "none";
		};
	};
	configurations {
		default = "conf-1";
		conf-1 {
			kernel = "kernel-1";
			fdt = "fdt-1";
		};
	};
};
DTS
}
dtb() { fit_source "$1" "$2" > image.dts && dtc -q -I dts -O dtb -o "$3" image.dts; }
be32() { od -An -tu1 -j "$2" -N 4 "$1" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }'; }

# A kernel payload whose length is no multiple of four, and a tail behind it.
text 'kernel payload' 300001 > kernel.bin
text 'device tree payload' 70000 > fdt.bin
: > empty.bin
dtb kernel.bin fdt.bin "$out/fit.itb"
dtb empty.bin fdt.bin stripped.itb
size=$(stat -c %s "$out/fit.itb")
removed=$((size - $(stat -c %s stripped.itb)))
printf 'Filesize: %u, totalsize: %u, off_dt_strings: %u\nSuccessfully steal %u bytes on container 0\n' \
  "$size" "$(be32 "$out/fit.itb" 4)" "$(be32 "$out/fit.itb" 12)" "$removed" > "$out/fit.out.expected"
sha256sum < stripped.itb | cut -d ' ' -f 1 > "$out/fit.sha256.expected"

# A long move for the interrupted run: a small payload before a long tail of
# bytes that JFFS2 cannot compress, so the move takes seconds, not a blink.
text 'long kernel payload' 200000 > kernel-long.bin
head -c 4000000 /dev/urandom > tail-long.bin
dtb kernel-long.bin tail-long.bin "$out/fit-long.itb"
# The totalsize that its new header gives, for the retry's size message.
dtb empty.bin tail-long.bin stripped-long.itb
stat -c %s stripped-long.itb > "$out/fit-long.stripped-size"

# The power-cut campaign's image: 2 MB, its payload text that JFFS2
# compresses (cheap to keep on the small partitions), its tail incompressible
# and three times as long, so that the move overwrites the bytes it has still
# to move: a retry that took a half-moved image for intact would move wrong
# bytes. Expected: the output of a removal, of a run on the stripped image,
# its size and its sha256.
text 'power cut kernel payload' 500000 > kernel-cut.bin
head -c 1500000 /dev/urandom > tail-cut.bin
dtb kernel-cut.bin tail-cut.bin "$out/fit-cut.itb"
dtb empty.bin tail-cut.bin stripped-cut.itb
size=$(stat -c %s "$out/fit-cut.itb")
stripped=$(stat -c %s stripped-cut.itb)
printf 'Filesize: %u, totalsize: %u, off_dt_strings: %u\nSuccessfully steal %u bytes on container 0\n' \
  "$size" "$(be32 "$out/fit-cut.itb" 4)" "$(be32 "$out/fit-cut.itb" 12)" "$((size - stripped))" \
  > "$out/fit-cut.out.expected"
printf 'Filesize: %u, totalsize: %u, off_dt_strings: %u\n' \
  "$stripped" "$(be32 stripped-cut.itb 4)" "$(be32 stripped-cut.itb 12)" > "$out/fit-cut.again.expected"
echo "$stripped" > "$out/fit-cut.stripped-size"
sha256sum < stripped-cut.itb | cut -d ' ' -f 1 > "$out/fit-cut.sha256.expected"

## JFFS2 images from mkfs.jffs2 for NAND: 128 KiB erase blocks, 2 KiB pages,
## clean markers in OOB rather than in the data.
mkdir -p tree/etc tree/usr/share/doc
echo 'lab 1.0' > tree/etc/version
text 'a line of documentation' 48000 > tree/usr/share/doc/readme
ln -s version tree/etc/issue
mkfs.jffs2 -l -n -e 0x20000 -s 0x800 -d tree -o "$out/jffs2-le.img"
mkfs.jffs2 -b -n -e 0x20000 -s 0x800 -d tree -o "$out/jffs2-be.img"

## Raw NAND records (2048 data bytes, 64 OOB bytes) as two controllers lay out
## their ECC: 1-bit hamming in OOB 1 to 12, BCH8 in OOB 2 to 57; the rest of
## the OOB erased.
page() { text "$1" 2048; }
for n in 1 2 3; do
  page "hamming page $n"; bytes 1 377; bytes 12 "$((130 + n))"; bytes 51 377
done > "$out/nand-hamming.raw"
for n in 1 2 3; do
  page "bch8 page $n"; bytes 2 377; bytes 56 "$((240 + n))"; bytes 6 377
done > "$out/nand-bch8.raw"
# Plain data, for the kernel's own ECC to protect.
text 'data under kernel ECC' 8192 > "$out/nand-data.bin"

## 3 MB images for the speed and full-flash cases: a 1 MiB payload before a
## 2 MiB tail that does not compress, the payload either random or zeros
## (cheap for a compressing file system to hold, so its removal frees little).
## Expected: dtc's stripped image (size, sha256) and where the payload lies
## (found by the marker it opens with), for dd to move the same tail.
head -c 2097152 /dev/urandom > tail-big.bin
dtb empty.bin tail-big.bin stripped-big.itb
for kind in random zeros; do
  { printf 'PAYLOAD-%s-START' "$kind"
    if [ "$kind" = random ]; then head -c 1048556 /dev/urandom; else head -c 1048556 /dev/zero; fi
  } | head -c 1048576 > "payload-$kind.bin"
  dtb "payload-$kind.bin" tail-big.bin "$out/fit-$kind.itb"
  dst=$(LC_ALL=C grep -obUa "PAYLOAD-$kind-START" "$out/fit-$kind.itb" | head -n 1 | cut -d : -f 1)
  echo "$dst $((dst + 1048576)) $(stat -c %s stripped-big.itb)" > "$out/fit-$kind.move"
done
sha256sum < stripped-big.itb | cut -d ' ' -f 1 > "$out/fit-big.sha256.expected"

## XFS holding a 3 MB image and a copy that shares all its blocks
## (cp --reflink=always), made by mkfs.xfs and the kernel's XFS on this
## machine (XFS's format is the same on every architecture). The payload is
## random and no whole number of 4 KiB blocks long: a kernel copy between
## offsets that differ by whole blocks would share the blocks again instead
## of writing new ones, and the move would need no room. Stripped, it is the
## same dtc image as the 3 MB images above. 32 MiB, since the VM unpacks it
## into its memory: mkfs.xfs refuses less than 300 MB unless told it runs
## under a file-system test suite. filefrag must see every block of the image
## shared, or the case would not be about sharing. A ballast of zeros leaves
## about 4400 KiB free, so that the VM fills little. Mounting needs root and a
## loop device; without them the note says why and the case fails.
{ printf 'PAYLOAD-xfs-START'; head -c 1044983 /dev/urandom; } > payload-xfs.bin
dtb payload-xfs.bin tail-big.bin "$out/fit-xfs.itb"
# What a run prints before it is refused, and all that a removal prints.
size=$(stat -c %s "$out/fit-xfs.itb")
printf 'Filesize: %u, totalsize: %u, off_dt_strings: %u\n' \
  "$size" "$(be32 "$out/fit-xfs.itb" 4)" "$(be32 "$out/fit-xfs.itb" 12)" > "$out/fit-xfs.refused.expected"
{ cat "$out/fit-xfs.refused.expected"
  printf 'Successfully steal %u bytes on container 0\n' "$((size - $(stat -c %s stripped-big.itb)))"
} > "$out/fit-xfs.out.expected"
xfs_image() {
  truncate -s 32M xfs.img &&
    TEST_DIR=1 TEST_DEV=1 QA_CHECK_FS=1 mkfs.xfs -q -m reflink=1 xfs.img &&
    mkdir -p xfs-mnt &&
    unshare -m sh -c '
      mount -o loop xfs.img xfs-mnt || exit 1
      cp "$1" xfs-mnt/full.itb && cp --reflink=always xfs-mnt/full.itb xfs-mnt/copy.itb &&
        sync && filefrag -v xfs-mnt/full.itb > xfs.frag &&
        free=$(df -k xfs-mnt | tail -n 1 | awk "{ print \$4 }") &&
        head -c $(((free - 4400) * 1024)) /dev/zero > xfs-mnt/ballast && sync
      status=$?
      umount xfs-mnt && exit $status' sh "$out/fit-xfs.itb" &&
    { grep -q shared xfs.frag && ! grep -E '^ *[0-9]+:' xfs.frag | grep -qv shared ||
        { echo "filefrag sees blocks of the image unshared" >&2; false; }; } &&
    gzip -1 -c xfs.img > "$out/xfs-shared.img.gz"
}
xfs_image 2> xfs.err || { echo "no XFS image: $(head -c 300 xfs.err | tr '\n' ' ')" > "$out/xfs-shared.note"; }
