#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# Writes the seed corpus of bootvars_records_fuzz: data areas of environment
# blocks as a board's bootloader leaves them (records, the empty record that
# ends them, NUL padding to the area's length), and a few short areas with
# the record forms that are skipped. Run from anywhere; it rewrites
# corpus-records/ beside this script.
set -eu
out=$(dirname "$0")/corpus-records
mkdir -p "$out"

# area LENGTH RECORD...: each record and its NUL, then NULs up to LENGTH.
area() {
  length=$1; shift
  { printf '%s\0' "$@"; head -c "$length" /dev/zero; } | head -c "$length"
}

# Layout 1 (131068 bytes) and layout 2 (131067 bytes) areas of one board.
area 131068 \
  "arch=arm" "baudrate=115200" "board=am335x" "bootcmd=run nandboot" "bootdelay=3" \
  "bootargs=console=ttyO0,115200n8 root=ubi0:rootfs rw ubi.mtd=5 rootfstype=ubifs" \
  "ethaddr=00:11:22:33:44:55" "ipaddr=192.168.1.10" "serverip=192.168.1.1" \
  "loadaddr=0x82000000" "fdtaddr=0x88000000" "mtdids=nand0=omap2-nand.0" \
  "mtdparts=mtdparts=omap2-nand.0:128k(spl),1920k(u-boot),128k(env1),128k(env2),8m(kernel),-(rootfs)" \
  "nandboot=nand read \${loadaddr} kernel; bootm \${loadaddr}" \
  "netboot=tftp \${loadaddr} fitImage; bootm" "stderr=serial" "stdin=serial" "stdout=serial" \
  >"$out/board-v1"
area 131067 \
  "baudrate=115200" "bootcmd=if test \${upgrade} = 1; then run updater; else run nandboot; fi" \
  "bootcount=2" "bootdelay=1" "bootlimit=3" "ethaddr=00:11:22:33:44:55" "fileaddr=82000000" \
  "filesize=3a2f10" "ipaddr=192.168.1.20" "updater=setenv bootargs \${bootargs} updater; bootm 0x82000000#conf-2" \
  "upgrade=0" "ver=U-Boot 2020.01 (Dec 16 2026 - 10:00:00 +0000)" \
  >"$out/board-v2"
# Every record form that the decoder skips or keeps as it stands.
area 131067 \
  "=leading" "noequals" "x" "empty=" "spaces=   " " spaced name =  value  " \
  "tab=	x" "two==equals" "dup=first" "dup=second" "Dup=case" \
  >"$out/record-forms"
# Short areas: records after the empty record, and a last record that the
# area's end cuts off.
area 24 "a=1" "" "b=2" "c=3" >"$out/after-the-end"
printf 'a=1\0bb=22\0ccc=3' >"$out/cut-off"
