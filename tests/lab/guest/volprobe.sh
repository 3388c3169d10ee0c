# volprobe on a NAND partition read through /dev/mtdN: JFFS2 images from the
# host's mkfs.jffs2 in both byte orders, with and without an erased block in
# front, written with flash_erase and nandwrite; and a file system that the
# kernel's own JFFS2 driver wrote. The device is little-endian, so only a
# little-endian JFFS2 counts.
. /lab/lib.sh

VOL=/dev/mtd2

# vol_case CASE EXPECTED DETAIL
vol_case() {
  volprobe < $VOL
  expect_status "$1" "$2" $? "$3"
}

volprobe_flash() {
  erase $VOL
  vol_case volprobe.erased-partition 1 "nothing written"

  for order in le be; do
    [ $order = le ] && expected=0 || expected=1
    erase $VOL
    nandwrite -q -p $VOL $F/jffs2-$order.img
    vol_case volprobe.mkfs-$order $expected "mkfs.jffs2 image at offset 0"
    erase $VOL
    nandwrite -q -p -s 0x20000 $VOL $F/jffs2-$order.img
    vol_case volprobe.mkfs-$order-after-erased-block $expected "mkfs.jffs2 image behind an erased block"
  done

  erase -j $VOL
  mount -t jffs2 /dev/mtdblock2 /mnt/vol
  mkdir -p /mnt/vol/etc
  echo 'written on the device' > /mnt/vol/etc/note
  cp /lab/fixtures/env.bin /mnt/vol/
  umount /mnt/vol
  vol_case volprobe.kernel-written 0 "JFFS2 written by the kernel on mtdblock2"
}
