# fitslim on a JFFS2 file system that the kernel keeps on simulated NAND:
# the stripped image must survive an unmount and equal dtc's image with the
# payload empty; a run killed in the middle of its move must not let the
# retry report success.
#case fitslim.strip-on-jffs2
#case fitslim.stripped-image-after-remount
#case fitslim.retry-after-kill
#case fitslim.file-from-2040
. /lab/lib.sh

FS=/mnt/fs

mount_fs() { mount -t jffs2 /dev/mtdblock3 $FS; }

# strip_case CASE IMAGE: status 0, output exact (from the dtc images), no stderr.
strip_case() {
  fitslim -p 0 "$2" > /tmp/fit.out 2> /tmp/fit.err
  status=$?
  [ "$status" = 0 ] && same /tmp/fit.out $F/fit.out.expected && empty /tmp/fit.err
  report $? "$1" "status $status, out '$(peek /tmp/fit.out)', err '$(peek /tmp/fit.err)'"
}

# sha_case CASE IMAGE: the image is dtc's stripped image.
sha_case() {
  sum=$(sha256sum < "$2" | cut -d ' ' -f 1)
  [ "$sum" = "$(cat $F/fit.sha256.expected)" ]
  report $? "$1" "sha256 $sum, expected $(cat $F/fit.sha256.expected)"
}

fitslim_flash() {
  erase -j /dev/mtd3
  mount_fs
  cp $F/fit.itb $FS/fit.itb
  strip_case fitslim.strip-on-jffs2 $FS/fit.itb
  umount $FS
  mount_fs
  sha_case fitslim.stripped-image-after-remount $FS/fit.itb

  # Kill at a random point of the tail move, chosen by the bytes written so
  # far (the kernel's count in /proc/PID/io, polled with shell builtins
  # only), then retry after a remount, as an updater would after a reboot.
  cp $F/fit-long.itb $FS/long.itb
  sync
  size=$(stat -c %s $FS/long.itb)
  # Somewhere from the first chunk to a chunk before the end (ash's RANDOM
  # starts alike on every boot, the kernel's pool does not).
  target=$((65536 + $(od -An -tu2 -N2 /dev/urandom) * ((size - 400000) / 65536)))
  spawn fitslim /tmp/kill.out /tmp/kill.err fitslim -p 0 $FS/long.itb
  written=0
  while running fitslim && [ "$written" -lt "$target" ]; do
    while read -r key value; do [ "$key" = wchar: ] && written=$value; done < /proc/$pid/io
  done 2>/dev/null
  kill -9 $pid 2>/dev/null
  killed=$(finish fitslim 5)
  umount $FS
  mount_fs
  fitslim -p 0 $FS/long.itb > /tmp/retry.out 2> /tmp/retry.err
  status=$?
  [ "$killed" = 137 ] && [ "$status" != 0 ] && ! grep -q Successfully /tmp/retry.out
  report $? fitslim.retry-after-kill "aimed at $target, killed at $written bytes written of a $size-byte image (status $killed); retry: status $status, out '$(peek /tmp/retry.out)', err '$(peek /tmp/retry.err)'"
  rm $FS/long.itb
}

# With the clock past 2038: an image copied now is stripped as before.
fitslim_2040() {
  cp $F/fit.itb $FS/fit-2040.itb
  fitslim -p 0 $FS/fit-2040.itb > /tmp/fit.out 2> /tmp/fit.err
  status=$?
  sum=$(sha256sum < $FS/fit-2040.itb | cut -d ' ' -f 1)
  [ "$status" = 0 ] && same /tmp/fit.out $F/fit.out.expected && empty /tmp/fit.err &&
    [ "$sum" = "$(cat $F/fit.sha256.expected)" ]
  report $? fitslim.file-from-2040 "status $status, out '$(peek /tmp/fit.out)', err '$(peek /tmp/fit.err)', sha256 $sum"
  umount $FS
}
