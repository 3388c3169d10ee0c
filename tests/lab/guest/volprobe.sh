# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# volprobe on a NAND partition read through /dev/mtdN: JFFS2 images from the
# host's mkfs.jffs2 in both byte orders, with and without an erased block in
# front, written with flash_erase and nandwrite; and a file system that the
# kernel's own JFFS2 driver wrote. The device is little-endian, so only a
# little-endian JFFS2 counts. An erased partition also answers 1, so each
# case first proves that its bytes are on the flash.
#case volprobe.erased-partition
#case volprobe.mkfs-le
#case volprobe.mkfs-le-after-erased-block
#case volprobe.mkfs-be
#case volprobe.mkfs-be-after-erased-block
#case volprobe.kernel-written
. /lab/lib.sh

VOL=/dev/mtd2

# vol_case CASE EXPECTED DETAIL
vol_case() {
  volprobe < $VOL
  expect_status "$1" "$2" $? "$3"
}

# image_at OFFSET IMAGE: the partition erased, IMAGE written at OFFSET and
# read back, and everything in front of it erased.
image_at() {
  setup_start
  step erase erase $VOL
  step nandwrite nandwrite -q -p -s "$1" $VOL "$2"
  step "image on flash" on_flash $VOL "$1" "$2"
  [ "$1" = 0 ] || step "erased block in front" on_flash $VOL 0 /tmp/vol.erased-block
}

volprobe_flash() {
  erased_file 131072 /tmp/vol.erased-block
  erased_file $(cat /sys/class/mtd/mtd2/size) /tmp/vol.erased
  setup_start
  step erase erase $VOL
  step "partition erased" on_flash $VOL 0 /tmp/vol.erased
  vol_case volprobe.erased-partition 1 "nothing written"

  image_at 0 $F/jffs2-le.img
  vol_case volprobe.mkfs-le 0 "mkfs.jffs2 image at offset 0"
  image_at 0x20000 $F/jffs2-le.img
  vol_case volprobe.mkfs-le-after-erased-block 0 "mkfs.jffs2 image behind an erased block"
  image_at 0 $F/jffs2-be.img
  vol_case volprobe.mkfs-be 1 "mkfs.jffs2 image at offset 0"
  image_at 0x20000 $F/jffs2-be.img
  vol_case volprobe.mkfs-be-after-erased-block 1 "mkfs.jffs2 image behind an erased block"

  setup_start
  step erase erase -j $VOL
  mount_jffs2 /dev/mtdblock2 /mnt/vol
  step mkdir mkdir -p /mnt/vol/etc
  step "write a file" sh -c "echo 'written on the device' > /mnt/vol/etc/note"
  step "copy a file" cp /lab/fixtures/env.bin /mnt/vol/
  step umount umount /mnt/vol
  vol_case volprobe.kernel-written 0 "JFFS2 written by the kernel on mtdblock2"
}
