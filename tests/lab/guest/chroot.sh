# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# Each program's main path in a root that holds next to nothing, as a small
# root file system or a recovery initramfs does: first the package's dynamic
# programs with the C library and its loader alone, then the same sources
# built static on musl (/lab/bin/static-<program>) alone. Both get busybox's static
# shell as /bin/sh, the one that holdreboot's system() runs the reboot script
# through. The detail lines list the root's files.
#case bootvars.libc-only-chroot
#case fitslim.libc-only-chroot
#case eccprobe.libc-only-chroot
#case volprobe.libc-only-chroot
#case holdreboot.libc-only-chroot
#case bootvars.static-chroot
#case fitslim.static-chroot
#case eccprobe.static-chroot
#case volprobe.static-chroot
#case holdreboot.static-chroot
. /lab/lib.sh

CHROOT_PROGRAMS="bootvars fitslim eccprobe volprobe holdreboot"

# make_root DIR libc|static: the programs (and for libc, the loader and the
# C library, from this root where the package's programs find them), a
# static shell, the inputs and the reboot script; this root's /dev, so that
# the keyboard's node is the one keyfeed sees opened. Sets files: the list.
make_root() {
  rm -rf "$1"
  mkdir -p "$1"/usr/bin "$1"/bin "$1"/dev "$1"/tmp "$1"/var/www/cgi-bin
  for program in $CHROOT_PROGRAMS; do
    if [ "$2" = static ]; then
      step "copy static-$program" cp /lab/bin/static-$program "$1"/usr/bin/$program
    else
      step "copy $program" cp /usr/bin/$program "$1"/usr/bin/$program
    fi
  done
  if [ "$2" = libc ]; then
    mkdir -p "$1"/lib/arm-linux-gnueabihf
    step "copy the loader" cp -L /lib/ld-linux-armhf.so.3 "$1"/lib/ld-linux-armhf.so.3
    step "copy the C library" cp -L /lib/arm-linux-gnueabihf/libc.so.6 "$1"/lib/arm-linux-gnueabihf/libc.so.6
  fi
  step "static shell" cp /bin/busybox "$1"/bin/sh
  step "copy the dump" cp $F/env.bin "$1"/env.bin
  step "copy the image" cp $F/fit.itb "$1"/fit.itb
  step "copy the NAND pages" cp $F/nand-hamming.raw "$1"/nand.raw
  step "copy the JFFS2 image" cp $F/jffs2-le.img "$1"/jffs2.img
  step "reboot script" sh -c "printf '#!/bin/sh\necho run >> /tmp/reboot.record\n' > $1/var/www/cgi-bin/reboot.cgi" &&
    step "chmod reboot script" chmod 755 "$1"/var/www/cgi-bin/reboot.cgi
  files=$(cd "$1" && find . -type f | sort | tr '\n' ' ')
  step "bind /dev" mount -o bind /dev "$1"/dev
}

# in_root ROOT COMMAND...: COMMAND run in ROOT, its output in /tmp/chroot.out
# and /tmp/chroot.err; sets status.
in_root() {
  root=$1
  shift
  chroot "$root" "$@" > /tmp/chroot.out 2> /tmp/chroot.err
  status=$?
}

# root_cases DIR BOOTVARS-CASE FITSLIM-CASE ECCPROBE-CASE VOLPROBE-CASE: four
# programs' cases in DIR.
root_cases() {
  dir=$1
  in_root $dir /usr/bin/bootvars -d /env.bin
  [ "$status" = 0 ] && same /tmp/chroot.out $F/env-dump.expected && empty /tmp/chroot.err
  report $? $2 "bootvars -d: status $status, out '$(peek /tmp/chroot.out)', err '$(peek /tmp/chroot.err)'; files: $files"

  in_root $dir /usr/bin/fitslim -p 0 /fit.itb
  sum=$(sha256sum < $dir/fit.itb | cut -d ' ' -f 1)
  [ "$status" = 0 ] && same /tmp/chroot.out $F/fit.out.expected && empty /tmp/chroot.err &&
    [ "$sum" = "$(cat $F/fit.sha256.expected)" ]
  report $? $3 "fitslim -p 0: status $status, out '$(peek /tmp/chroot.out)', err '$(peek /tmp/chroot.err)', sha256 $sum"

  in_root $dir /bin/sh -c 'exec /usr/bin/eccprobe < /nand.raw'
  [ "$status" = 0 ] && empty /tmp/chroot.err
  report $? $4 "eccprobe < hamming pages: status $status (0 expected), err '$(peek /tmp/chroot.err)'"

  in_root $dir /bin/sh -c 'exec /usr/bin/volprobe < /jffs2.img'
  [ "$status" = 0 ] && empty /tmp/chroot.err
  report $? $5 "volprobe < mkfs.jffs2 image: status $status (0 expected), err '$(peek /tmp/chroot.err)'"
}

# hold_report CASE DIR NAME: holdreboot, spawned as NAME in DIR, ran the
# script once and ended with 0 after the hold.
hold_report() {
  hold_status=$(finish $3 5)
  runs=$(cat $2/tmp/reboot.record 2>/dev/null | wc -l)
  [ "$fed_ok" = 0 ] && [ "$hold_status" = 0 ] && [ "$runs" = 1 ] && same /tmp/$3.err /tmp/chroot.err.expected
  report $? $1 "$fed; status $hold_status; script runs $runs; err '$(peek /tmp/$3.err)'"
}

chroot_cases() {
  step_err=/tmp/chroot.step.err
  setup_start
  make_root /tmp/root-libc libc
  libc_setup=$failed_step
  root_cases /tmp/root-libc bootvars.libc-only-chroot fitslim.libc-only-chroot \
    eccprobe.libc-only-chroot volprobe.libc-only-chroot
  setup_start
  make_root /tmp/root-static static
  static_setup=$failed_step
  root_cases /tmp/root-static bootvars.static-chroot fitslim.static-chroot \
    eccprobe.static-chroot volprobe.static-chroot

  # One hold of 12 s, watched from both roots at once; each runs the script
  # through its own root's /bin/sh. The pause lets the second open the device.
  keyboard sleep 500 down 59 down 106 sleep 12000 up 59 up 106
  spawn hr-libc /tmp/hr-libc.out /tmp/hr-libc.err chroot /tmp/root-libc /usr/bin/holdreboot
  spawn hr-static /tmp/hr-static.out /tmp/hr-static.err chroot /tmp/root-static /usr/bin/holdreboot
  keyboard_done
  fed_ok=$?
  printf 'UPDATER RESET: REBOOT NORMAL FIRMWARE\n' > /tmp/chroot.err.expected
  failed_step=$libc_setup
  hold_report holdreboot.libc-only-chroot /tmp/root-libc hr-libc
  failed_step=$static_setup
  hold_report holdreboot.static-chroot /tmp/root-static hr-static
  umount /tmp/root-libc/dev
  umount /tmp/root-static/dev
}
