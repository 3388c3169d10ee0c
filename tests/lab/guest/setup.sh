# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# Kernel side of the lab, sourced by init.

# Keep the kernel's own lines off the console while the results are printed;
# run-all.sh shows the kernel log at the end.
echo 1 > /proc/sys/kernel/printk

# -M virt has a gpio-keys device (the power button) that would be the first
# event device. Unbind it before evdev loads, so the lab's keyboard gets
# /dev/input/event0, the path holdreboot watches.
[ -e /sys/bus/platform/drivers/gpio-keys/gpio-keys ] &&
  echo gpio-keys > /sys/bus/platform/drivers/gpio-keys/unbind
modprobe evdev
modprobe uinput

# A 128 MiB NAND chip with 2048-byte pages, 64-byte OOB and 128 KiB erase
# blocks (Samsung ID ec f1 00 95: 2 KiB pages, 16 OOB bytes per 512, 128 KiB
# blocks, 8-bit bus), with partitions counted in erase blocks:
#   mtd0 env (4)   mtd1 ecc (4)   mtd2 vol (16)   mtd3 fs (256)
#   mtd4 cut (40)   mtd5 copy (40): a pair of equal size, small so that the
#   power-cut campaign's raw copies of a whole partition stay quick
#   mtd6 ubienv (36)   mtd7 ubifs (128)   mtd8 ubicut (64)   mtd9 ubicopy (64)
#   mtd10 jffs2full (64)   mtd11 ubifsfull (96): filled to the last MB
#   mtd12 rest
# UBI keeps 20 of every 1024 blocks of the whole chip for bad blocks, on
# each partition it attaches, and 4 more for itself: its partitions are sized
# for what is left.
modprobe nandsim id_bytes=0xec,0xf1,0x00,0x95 parts=4,4,16,256,40,40,36,128,64,64,64,96
grep -q '^mtd3: 02000000 00020000 "NAND simulator partition 3"$' /proc/mtd &&
  grep -q '^mtd4: 00500000 00020000 "NAND simulator partition 4"$' /proc/mtd &&
  grep -q '^mtd5: 00500000 00020000 "NAND simulator partition 5"$' /proc/mtd ||
  echo "LAB-NOTE the scenarios expect other MTD partitions than: $(tr '\n' '|' < /proc/mtd)"
modprobe mtdblock
modprobe jffs2
modprobe ubi
modprobe ubifs
modprobe overlay
mount -t debugfs debugfs /sys/kernel/debug
mkdir -p /mnt/fs /mnt/vol /mnt/ubifs
