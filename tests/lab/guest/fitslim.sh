# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# fitslim on a JFFS2 file system that the kernel keeps on simulated NAND:
# the stripped image must survive an unmount and equal dtc's image with the
# payload empty; a run killed in the middle of its move, or cut off by a power
# cut anywhere, must leave an image that the retry strips, finds stripped
# already, or refuses by its size, never one it takes for good.
#case fitslim.strip-on-jffs2
#case fitslim.stripped-image-after-remount
#case fitslim.retry-after-kill
#case fitslim.power-cuts
#case fitslim.power-cuts-ubifs
#case fitslim.nearly-full-jffs2-zeros
#case fitslim.nearly-full-jffs2-random
#case fitslim.nearly-full-ubifs-zeros
#case fitslim.nearly-full-ubifs-random
#case fitslim.overlay-full-jffs2-zeros
#case fitslim.overlay-full-jffs2-random
#case fitslim.overlay-full-ubifs-zeros
#case fitslim.overlay-full-ubifs-random
#case fitslim.xfs-shared-full
#case fitslim.file-from-2040
#case fitslim.strip-on-ubifs
#case fitslim.speed-against-dd-jffs2
#case fitslim.speed-against-dd-ubifs
. /lab/lib.sh

FS=/mnt/fs
# The program the full-flash and speed cases run (another build can be put in its place
# by hand, to measure what the room check changes).
FITSLIM=${FITSLIM:-fitslim}

# A case passes only on the flash it is about: a failed setup step (an erase,
# a write, a mount not in /proc/mounts) fails every case after it, naming the
# step. fit_setup holds the first failed step of the cases on $FS.
fit_setup=

# fit_step VARIABLE STEP COMMAND...: runs COMMAND; when it fails, VARIABLE (if
# still empty) gets STEP, its status and the start of its stderr.
fit_step() {
  fit_variable=$1
  fit_name=$2
  shift 2
  "$@" 2> /tmp/fit-step.err
  fit_status=$?
  [ "$fit_status" = 0 ] && return 0
  fit_name="setup step '$fit_name' failed (status $fit_status, err '$(peek /tmp/fit-step.err)')"
  eval "[ -n \"\$$fit_variable\" ] || $fit_variable=\$fit_name"
  return 1
}

# fit_mounted DEVICE DIR: the kernel has DEVICE mounted on DIR as JFFS2.
fit_mounted() { grep -q "^$1 $2 jffs2 " /proc/mounts; }

# fit_mount VARIABLE DEVICE DIR: mounted, and seen to be.
fit_mount() {
  fit_step "$1" "mount $2 on $3" mount -t jffs2 "$2" "$3" &&
    fit_step "$1" "$2 on $3 in /proc/mounts" fit_mounted "$2" "$3"
}

# fit_verdict SETUP-FAILURE STATUS CASE DETAIL: PASS when STATUS (of the
# checks just made) is 0 and no setup step has failed.
fit_verdict() {
  if [ -n "$1" ]; then
    result "$3" FAIL "$1; $4"
  elif [ "$2" = 0 ]; then
    result "$3" PASS "$4"
  else
    result "$3" FAIL "$4"
  fi
}
fit_report() { fit_verdict "$fit_setup" "$@"; }

mount_fs() { fit_mount fit_setup /dev/mtdblock3 $FS; }

# strip_case CASE IMAGE: status 0, output exact (from the dtc images), no stderr.
strip_case() {
  fitslim -p 0 "$2" > /tmp/fit.out 2> /tmp/fit.err
  status=$?
  [ "$status" = 0 ] && same /tmp/fit.out $F/fit.out.expected && empty /tmp/fit.err
  fit_report $? "$1" "status $status, out '$(peek /tmp/fit.out)', err '$(peek /tmp/fit.err)'"
}

# sha_case CASE IMAGE: the image is dtc's stripped image.
sha_case() {
  sum=$(sha256sum < "$2" | cut -d ' ' -f 1)
  [ "$sum" = "$(cat $F/fit.sha256.expected)" ]
  fit_report $? "$1" "sha256 $sum, expected $(cat $F/fit.sha256.expected)"
}

# size_message IMAGE TOTALSIZE FILESIZE: what fitslim says about an image
# whose header does not give the file's size.
size_message() {
  printf "Error: Corrupt fit image (size %u/%u) of '%s' file\n" "$2" "$3" "$1"
}

fitslim_flash() {
  fit_step fit_setup "flash_erase -j /dev/mtd3" erase -j /dev/mtd3 &&
    mount_fs &&
    fit_step fit_setup "cp fit.itb" cp $F/fit.itb $FS/fit.itb
  strip_case fitslim.strip-on-jffs2 $FS/fit.itb
  fit_step fit_setup "umount $FS" umount $FS && mount_fs
  sha_case fitslim.stripped-image-after-remount $FS/fit.itb

  # Kill at a random point of the tail move, chosen by the bytes written so
  # far (the kernel's count in /proc/PID/io, polled with shell builtins
  # only), then retry after a remount, as an updater would after a reboot.
  # The header went to storage before the move began, so the retry must
  # refuse the image by its size.
  fit_step fit_setup "cp fit-long.itb" cp $F/fit-long.itb $FS/long.itb &&
    fit_step fit_setup sync sync
  size=$(stat -c %s $F/fit-long.itb)
  size_message $FS/long.itb "$(cat $F/fit-long.stripped-size)" "$size" > /tmp/retry.err.expected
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
  fit_step fit_setup "umount $FS" umount $FS && mount_fs
  fitslim -p 0 $FS/long.itb > /tmp/retry.out 2> /tmp/retry.err
  status=$?
  [ "$killed" = 137 ] && [ "$status" = 5 ] && empty /tmp/retry.out && same /tmp/retry.err /tmp/retry.err.expected
  fit_report $? fitslim.retry-after-kill "aimed at $target, killed at $written bytes written of a $size-byte image (status $killed); retry: status $status (expected 5), out '$(peek /tmp/retry.out)', err '$(peek /tmp/retry.err)'"
  rm -f $FS/long.itb

  fitslim_power_cuts jffs2 fitslim.power-cuts
  fitslim_ubifs
  fitslim_power_cuts ubifs fitslim.power-cuts-ubifs
  fitslim_full jffs2 zeros fitslim.nearly-full-jffs2-zeros
  fitslim_full jffs2 random fitslim.nearly-full-jffs2-random
  fitslim_full ubifs zeros fitslim.nearly-full-ubifs-zeros
  fitslim_full ubifs random fitslim.nearly-full-ubifs-random
  fitslim_full jffs2 zeros fitslim.overlay-full-jffs2-zeros overlay
  fitslim_full jffs2 random fitslim.overlay-full-jffs2-random overlay
  fitslim_full ubifs zeros fitslim.overlay-full-ubifs-zeros overlay
  fitslim_full ubifs random fitslim.overlay-full-ubifs-random overlay
  fitslim_xfs_shared
  fitslim_speed jffs2 fitslim.speed-against-dd-jffs2
  fitslim_speed ubifs fitslim.speed-against-dd-ubifs
}

## Power cuts. A cut leaves what reached the flash and loses the rest: JFFS2
## writes each write through the page cache to the flash at once, except the
## last NAND page it has not filled yet (its write buffer), which stays in
## memory. To cut, fitslim and the partition's collector thread
## (jffs2_gcd_mtdN, the one other writer) are stopped where they stand, and
## the partition is copied raw with its OOB onto its twin, where it is mounted
## as the flash a rebooted device would find; the retry runs there. What the
## run does after that cannot change the copy, so instead of being killed it
## goes on to the next cut: one removal gives several cuts, and must itself
## still end well.
## The write buffer's timed flush (a kernel worker, due a writeback interval
## after the buffer was filled) is put off during the campaign, so that
## nothing writes to the partition while it is copied.
## On UBIFS the same campaign runs on UBI partitions attached for it: the
## kernel's threads there take no SIGSTOP, so UBI's background thread (erases,
## wear levelling) is kept from working through its debugfs switch for the
## whole removal, its work then done by the writer when it needs a block; and
## a copy made while the UBIFS thread (write buffer flushes, commits) ran is
## made again. UBIFS flushes its write buffer a writeback interval after
## filling it, and on 32 bits takes no interval above 4.29 s; so there
## periodic writeback is turned off (interval 0), the buffer is flushed at
## once by that thread, and the moved pages stay in memory until fitslim's
## own sync, as a cut before the periodic writeback would find them.

CUTS_PER_RUN=4   # cuts in each removal, one in each quarter of its writes

# cut_kind jffs2|ubifs: the campaign's partitions and removals.
#   CUT_RUN: the partition the removals run on; CUT_COPY: its twin, which gets
#   each cut's copy; on UBIFS they are attached as ubi2 and ubi3.
cut_kind() {
  CUT_FS=$1
  if [ $1 = jffs2 ]; then CUT_RUNS=3 CUT_RUN=4 CUT_COPY=5 CUT_WRITEBACK=360000
  else CUT_RUNS=1 CUT_RUN=8 CUT_COPY=9 CUT_WRITEBACK=0; fi
}

# cut_raw_size MTD: the length of the partition's pages with their OOB.
cut_raw_size() {
  read -r size < /sys/class/mtd/mtd$1/size
  read -r page < /sys/class/mtd/mtd$1/writesize
  read -r oob < /sys/class/mtd/mtd$1/oobsize
  echo $((size / page * (page + oob)))
}

# cut_restore RAW MTD: the partition holds RAW again, page by page with OOB.
# UBI keeps nothing in the OOB, so there pages of 0xFF stay erased, which is
# quicker (JFFS2 keeps its clean markers in the OOB of such pages).
cut_restore() {
  cut_skip=
  [ $CUT_FS = jffs2 ] || cut_skip=-k
  fit_step cut_failure "flash_erase /dev/mtd$2" erase /dev/mtd$2 &&
    fit_step cut_failure "nandwrite -n -o $cut_skip $1 to /dev/mtd$2" nandwrite -q -n -o $cut_skip /dev/mtd$2 "$1"
}

# cut_dump MTD RAW: the partition's pages with their OOB, read raw, all there.
cut_dump() {
  fit_step cut_failure "nanddump -n -o /dev/mtd$1" nanddump -q -n -o -f "$2" /dev/mtd$1 &&
    fit_step cut_failure "nanddump of /dev/mtd$1 whole" [ "$(stat -c %s "$2")" = "$(cut_raw_size $1)" ]
}

# cut_umount DIR [UBI]: unmounted, when it was mounted, and on UBIFS ubiUBI
# detached.
cut_umount() {
  { ! grep -q " $1 $CUT_FS " /proc/mounts || fit_step cut_failure "umount $1" umount "$1"; } &&
    { [ $CUT_FS = jffs2 ] || [ ! -e /sys/class/ubi/ubi$2 ] || fit_step cut_failure "ubidetach -d $2" ubidetach -d $2; }
}

# cut_mount MTD DIR UBI: the partition's file system mounted on DIR (on UBIFS
# attached as ubiUBI first).
cut_mount() {
  if [ $CUT_FS = jffs2 ]; then
    fit_mount cut_failure /dev/mtdblock$1 $2
  else
    fit_step cut_failure "ubiattach /dev/mtd$1" ubiattach -m $1 -d $3 > /dev/null &&
      fit_ubifs_mount cut_failure $3 $2
  fi
}

# cut_switches PID: how often the task has been scheduled out.
cut_switches() { cat /proc/$1/status | grep ctxt_switches | tr -d ' \t\n'; }

# cut_writeback CENTISECONDS: the kernel's writeback interval, read back.
cut_writeback() {
  echo "$1" > /proc/sys/vm/dirty_writeback_centisecs &&
    [ "$(cat /proc/sys/vm/dirty_writeback_centisecs)" = "$1" ]
}

# cut_stopped PID: the task stands stopped (SIGSTOP has taken hold).
cut_stopped() {
  while read -r key value rest; do
    [ "$key" = State: ] && { [ "$value" = T ]; return; }
  done < /proc/$1/status
  return 1
}

# cut_standing: the run has ended or stands stopped, and so does JFFS2's
# collector.
cut_standing() {
  { ! running cutrun || cut_stopped $pid; } && { [ $CUT_FS != jffs2 ] || cut_stopped $gcd; }
}

# cut_fault DETAIL: one more cut or run that failed; the first one is told.
cut_fault() {
  cut_failed=$((cut_failed + 1))
  [ -n "$cut_first" ] || cut_first=$1
}

# The cut: both writers stopped, the partition copied onto its twin and
# mounted there, the retry run on the copy and its outcome counted. Returns
# non-zero when a setup step failed.
power_cut() {  # NAME
  kill -STOP $pid $gcd 2>/dev/null
  waited=0
  until cut_standing 2>/dev/null || [ $waited = 500 ]; do
    read -t 0.01 _ <&9
    waited=$((waited + 1))
  done
  fit_step cut_failure "stop fitslim and $gcd_name" cut_standing || return 1
  copies=0
  while :; do
    [ $CUT_FS = jffs2 ] || switches=$(cut_switches $gcd)
    cut_dump $CUT_RUN /tmp/cut.raw || return 1
    copies=$((copies + 1))
    if [ $CUT_FS = jffs2 ] || [ "$(cut_switches $gcd)" = "$switches" ]; then break; fi
    fit_step cut_failure "a copy while $gcd_name stood still, in 5 tries" [ $copies -lt 5 ] || return 1
  done
  cut_restore /tmp/cut.raw $CUT_COPY &&
    cut_mount $CUT_COPY /mnt/cut-copy 3 || return 1
  cut_points="$cut_points $((written / 1024))"

  image=/mnt/cut-copy/cut.itb
  fitslim -p 0 $image > /tmp/cut.out 2> /tmp/cut.err
  status=$?
  sum=
  [ "$status" = 5 ] || sum=$(sha256sum < $image | cut -d ' ' -f 1)
  if [ "$status" = 0 ] && [ "$sum" = "$(cat $F/fit-cut.sha256.expected)" ] &&
    same /tmp/cut.out $F/fit-cut.out.expected && empty /tmp/cut.err; then
    cut_stripped=$((cut_stripped + 1))
  elif [ "$status" = 255 ] && [ "$sum" = "$(cat $F/fit-cut.sha256.expected)" ] &&
    same /tmp/cut.out $F/fit-cut.again.expected && empty /tmp/cut.err; then
    cut_done=$((cut_done + 1))
  elif [ "$status" = 5 ] && empty /tmp/cut.out &&
    size_message $image "$(cat $F/fit-cut.stripped-size)" "$cut_size" | cmp -s - /tmp/cut.err; then
    cut_refused=$((cut_refused + 1))
  else
    cut_fault "cut $1 at $written bytes: retry status $status, out '$(peek /tmp/cut.out)', err '$(peek /tmp/cut.err)', sha256 $sum"
  fi
  cut_umount /mnt/cut-copy 3
}

# cut_fresh: the run partition with an empty file system on /mnt/cut-run.
cut_fresh() {
  if [ $CUT_FS = jffs2 ]; then
    fit_step cut_failure "flash_erase -j /dev/mtd$CUT_RUN" erase -j /dev/mtd$CUT_RUN &&
      fit_mount cut_failure /dev/mtdblock$CUT_RUN /mnt/cut-run
  else
    fit_ubifs_fresh cut_failure $CUT_RUN 2 /mnt/cut-run
  fi
}

# One removal from the image as it was copied in, cut once in each of
# CUTS_PER_RUN equal parts of its writes (and an eighth past their end, so
# that some cuts come after it). Returns non-zero when a setup step failed.
cut_removal() {  # RUN
  cut_restore /tmp/cut-before.raw $CUT_RUN &&
    cut_mount $CUT_RUN /mnt/cut-run 2 || return 1
  # The writer besides fitslim: JFFS2's collector, or the UBIFS thread.
  if [ $CUT_FS = jffs2 ]; then gcd_name=jffs2_gcd_mtd$CUT_RUN; else gcd_name=ubifs_bgt2_0; fi
  gcd=
  for task in /proc/[0-9]*; do
    read -r name < $task/comm && [ "$name" = $gcd_name ] && gcd=${task#/proc/}
  done 2>/dev/null
  fit_step cut_failure "find $gcd_name" [ -n "$gcd" ] || return 1
  [ $CUT_FS = jffs2 ] ||
    fit_step cut_failure "keep ubi_bgt2d from working" sh -c 'echo 1 > /sys/kernel/debug/ubi/ubi2/tst_disable_bgt' ||
    return 1

  part=$((cut_span / CUTS_PER_RUN))
  spawn cutrun /tmp/cutrun.out /tmp/cutrun.err fitslim -p 0 /mnt/cut-run/cut.itb
  written=0
  cut=0
  while [ $cut -lt $CUTS_PER_RUN ]; do
    # Written bytes: the kernel's count in /proc/PID/io (random points from
    # the kernel's pool; ash's RANDOM starts alike on every boot).
    target=$((part * cut + part * $(od -An -tu1 -N1 /dev/urandom) / 256))
    # Past it already (the last cut can overshoot by a chunk): the next write.
    [ "$target" -gt "$written" ] || target=$((written + 1))
    while running cutrun && [ "$written" -lt "$target" ]; do
      while read -r key value; do [ "$key" = wchar: ] && written=$value; done < /proc/$pid/io
      read -t 0.01 _ <&9
    done 2>/dev/null
    cut=$((cut + 1))
    power_cut "$1.$cut"
    cut_setup=$?
    kill -CONT $pid $gcd 2>/dev/null
    [ $cut_setup = 0 ] || break
    cuts=$((cuts + 1))
  done

  # Stopped and continued as often, the run itself must strip the image.
  ran=$(finish cutrun 60)
  if [ $cut_setup = 0 ]; then
    sum=$(sha256sum < /mnt/cut-run/cut.itb | cut -d ' ' -f 1)
    [ "$ran" = 0 ] && same /tmp/cutrun.out $F/fit-cut.out.expected && empty /tmp/cutrun.err &&
      [ "$sum" = "$(cat $F/fit-cut.sha256.expected)" ] ||
      cut_fault "run $1: status $ran, out '$(peek /tmp/cutrun.out)', err '$(peek /tmp/cutrun.err)', sha256 $sum"
  fi
  cut_umount /mnt/cut-run 2
  return $cut_setup
}

fitslim_power_cuts() {  # jffs2|ubifs CASE
  cut_kind $1
  read -r started _ < /proc/uptime
  mkdir -p /mnt/cut-run /mnt/cut-copy
  # A pause that is a shell builtin: a read from a pipe that nobody writes.
  mkfifo /tmp/cut-tick
  exec 9<> /tmp/cut-tick
  # (cat: ash reads a byte at a time, and a sysctl file gives only its first)
  writeback=$(cat /proc/sys/vm/dirty_writeback_centisecs)
  cut_size=$(stat -c %s $F/fit-cut.itb)
  stripped=$(cat $F/fit-cut.stripped-size)
  cut_span=$((stripped + stripped / 8))
  cut_failure= cuts=0 cut_stripped=0 cut_done=0 cut_refused=0 cut_failed=0 cut_first= cut_points=

  # The flash before each removal: the image copied in, the file system
  # unmounted cleanly.
  if fit_step cut_failure "writeback interval $CUT_WRITEBACK" cut_writeback $CUT_WRITEBACK &&
    fit_step cut_failure "/dev/mtd$CUT_RUN and /dev/mtd$CUT_COPY of one size" \
      [ "$(cat /sys/class/mtd/mtd$CUT_RUN/size)" = "$(cat /sys/class/mtd/mtd$CUT_COPY/size)" ] &&
    cut_fresh &&
    fit_step cut_failure "cp fit-cut.itb" cp $F/fit-cut.itb /mnt/cut-run/cut.itb &&
    cut_umount /mnt/cut-run 2 &&
    cut_dump $CUT_RUN /tmp/cut-before.raw; then
    run=0
    while [ $run -lt $CUT_RUNS ] && cut_removal $((run + 1)); do run=$((run + 1)); done
  fi
  cut_umount /mnt/cut-run 2
  cut_umount /mnt/cut-copy 3
  fit_step cut_failure "put the writeback interval back" cut_writeback "$writeback"
  exec 9<&-
  rm -f /tmp/cut-tick /tmp/cut-before.raw /tmp/cut.raw
  read -r ended _ < /proc/uptime

  [ $cuts = $((CUT_RUNS * CUTS_PER_RUN)) ] && [ $cut_failed = 0 ]
  fit_verdict "$cut_failure" $? $2 "$cuts of $((CUT_RUNS * CUTS_PER_RUN)) cuts in $((${ended%.*} - ${started%.*})) s: $cut_stripped stripped by the retry, $cut_done stripped already (255), $cut_refused refused (5), $cut_failed failed; KiB written at each cut:$cut_points${cut_first:+; first failure: $cut_first}"
}

## UBIFS: /dev/mtd7 attached as ubi1, one volume over all of it.
UBIFS=/mnt/ubifs

# fit_ubifs_mounted UBI DIR: the kernel has ubiUBI:fs mounted on DIR.
fit_ubifs_mounted() { grep -q "^ubi$1:fs $2 ubifs " /proc/mounts; }

# fit_ubifs_fresh VARIABLE MTD UBI DIR: the partition erased, attached as
# ubiUBI with one volume "fs" over all of it, and mounted on DIR, where UBIFS
# makes itself on the empty volume.
fit_ubifs_fresh() {
  { ! grep -q " $4 ubifs " /proc/mounts || fit_step $1 "umount $4" umount $4; } &&
    { [ ! -e /sys/class/ubi/ubi$3 ] || fit_step $1 "ubidetach -d $3" ubidetach -d $3; } &&
    fit_step $1 "flash_erase /dev/mtd$2" erase /dev/mtd$2 &&
    fit_step $1 "ubiattach /dev/mtd$2" ubiattach -m $2 -d $3 > /dev/null &&
    fit_step $1 "ubimkvol /dev/ubi$3" ubimkvol /dev/ubi$3 -N fs -m > /dev/null &&
    fit_ubifs_mount $1 $3 $4
}

# fit_ubifs_mount VARIABLE UBI DIR: mounted, and seen to be.
fit_ubifs_mount() {
  fit_step $1 "mount ubi$2:fs on $3" mount -t ubifs ubi$2:fs $3 &&
    fit_step $1 "ubi$2:fs on $3 in /proc/mounts" fit_ubifs_mounted $2 $3
}

# An image stripped on UBIFS, then read after a remount.
fitslim_ubifs() {
  ubifs_setup=
  fit_ubifs_fresh ubifs_setup 7 1 $UBIFS &&
    fit_step ubifs_setup "cp fit.itb" cp $F/fit.itb $UBIFS/fit.itb
  fitslim -p 0 $UBIFS/fit.itb > /tmp/fit.out 2> /tmp/fit.err
  status=$?
  fit_step ubifs_setup "umount $UBIFS" umount $UBIFS && fit_ubifs_mount ubifs_setup 1 $UBIFS
  sum=$(sha256sum < $UBIFS/fit.itb | cut -d ' ' -f 1)
  [ "$status" = 0 ] && same /tmp/fit.out $F/fit.out.expected && empty /tmp/fit.err &&
    [ "$sum" = "$(cat $F/fit.sha256.expected)" ]
  fit_verdict "$ubifs_setup" $? fitslim.strip-on-ubifs "status $status, out '$(peek /tmp/fit.out)', err '$(peek /tmp/fit.err)', sha256 after a remount $sum"
  rm -f $UBIFS/fit.itb
}

## Speed on the device's flash: fitslim against busybox dd moving the same
## tail in place, then truncate, each followed by sync, each on a freshly
## prepared partition with the 3 MB image copied in and synced outside the
## timed part. Pairs are interleaved, the order alternating. The ratio is the
## median of the pairs' ratios (one pair slowed by the machine's other work
## moves it little). The detail line also gives the ratio of the sums.
## Address randomisation is off while the pairs run: the emulator keys its
## translated code by virtual address, so under it every program start with
## randomised libraries translates the loader and the C library anew (tens
## of milliseconds for each fitslim run: docs/measurements.md), a cost the device's own processor does not
## have and that busybox's forked dd never pays.
SPEED_PAIRS=5

# Milliseconds of the clock (adjtimex gives it to the microsecond, where
# /proc/uptime counts hundredths: too coarse for a run of 0.2 s).
milliseconds() {
  adjtimex | awk '$1 == "time.tv_sec:" { s = $2 } $1 == "time.tv_usec:" { u = $2 }
    END { printf "%d\n", (s % 100000) * 1000 + int(u / 1000) }'
}

# speed_fresh KIND VARIABLE: the partition of KIND (jffs2 on /dev/mtd10,
# ubifs on /dev/mtd11 as ubi4) prepared anew, the image on it and synced, at
# $speed_image.
speed_fresh() {
  full_fresh $1 $2
  speed_image=$FULL/speed.itb
  fit_step $2 "cp fit-random.itb" cp $F/fit-random.itb $speed_image && fit_step $2 sync sync
}

# speed_run KIND fitslim|dd: one timed run on a fresh partition; adds its
# milliseconds to speed_fitslim or speed_dd, and a fault to speed_faults.
speed_run() {
  speed_fresh $1 speed_setup
  read -r dst src new_size < $F/fit-random.move
  start=$(milliseconds)
  if [ "$2" = fitslim ]; then
    $FITSLIM -p 0 $speed_image > /tmp/speed.out 2> /tmp/speed.err
    status=$?
    sync
  else
    dd if=$speed_image of=$speed_image bs=65536 iflag=skip_bytes oflag=seek_bytes \
      skip=$src seek=$dst conv=notrunc 2> /tmp/speed.err &&
      truncate -s $new_size $speed_image
    status=$?
    sync
  fi
  took=$(($(milliseconds) - start))
  speed_pairs="$speed_pairs $2:$took"
  [ $2 = fitslim ] && speed_f=$took || speed_d=$took
  eval "speed_$2=\$((speed_$2 + took))"
  if [ "$2" = fitslim ]; then
    [ "$status" = 0 ] && [ "$(sha256sum < $speed_image | cut -d ' ' -f 1)" = "$(cat $F/fit-big.sha256.expected)" ]
  else
    [ "$status" = 0 ] && [ "$(stat -c %s $speed_image)" = "$new_size" ]
  fi || speed_faults="$speed_faults $2 run status $status, err '$(peek /tmp/speed.err)';"
}

# fitslim_speed KIND CASE
fitslim_speed() {
  speed_setup= speed_fitslim=0 speed_dd=0 speed_pairs= speed_faults= speed_ratios=
  read -r randomise < /proc/sys/kernel/randomize_va_space
  echo 0 > /proc/sys/kernel/randomize_va_space
  pair=1
  while [ $pair -le $SPEED_PAIRS ] && [ -z "$speed_setup" ]; do
    if [ $((pair % 2)) = 1 ]; then speed_run $1 fitslim; speed_run $1 dd
    else speed_run $1 dd; speed_run $1 fitslim; fi
    speed_ratios="$speed_ratios $((speed_f * 1000 / (speed_d > 0 ? speed_d : 1)))"
    pair=$((pair + 1))
  done
  echo "$randomise" > /proc/sys/kernel/randomize_va_space
  # Thousandths: the median pair ratio.
  median=$(echo $speed_ratios | tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : 99999 }')
  # The ratio is reported, not judged: a shared machine's load moves it more
  # than a regression would, and a run that wrote wrong bytes fails.
  [ -z "$speed_faults" ]
  fit_verdict "$speed_setup" $? $2 "fitslim/dd $(awk -v m=$median 'BEGIN { printf "%.2f", m / 1000 }') (median of $SPEED_PAIRS pairs; goal 1.00) on $1, address randomisation off; sums: fitslim $speed_fitslim ms, dd $speed_dd ms, $(awk -v f=$speed_fitslim -v d=$speed_dd 'BEGIN { printf "%.2f", d ? f / d : 0 }'); runs in ms:$speed_pairs${speed_faults:+; faults:$speed_faults}"
}

## A nearly full flash: the 3 MB image (its 1 MiB payload zeros, which the
## file system compresses to nearly nothing, or random) with FULL_SIZES KiB
## left free (df's available), largest first. A filler file of random bytes
## takes the rest; after a removal the image is copied in anew. Each run must
## end stripped (dtc's bytes) or refused with 28 and the image untouched,
## never damaged. The detail line is the table of free space against outcome.
## Through an overlay, as on a device whose root is a read-only lower layer
## under writable flash: the flash is the upper layer, a folder of the VM's
## root the lower one, where the image starts; it is copied up (opened for
## writing) before the fill, and copied in through the overlay after a
## removal. Fewer sizes there, to keep the VM's time.
FULL_SIZES="3000 1200 700 300"
OVERLAY_SIZES="3000 1700 600 200"
FULL=/mnt/full
OVERLAY=/mnt/overlay

# full_fresh KIND VARIABLE: an empty file system of KIND on $FULL, made anew:
# JFFS2 on /dev/mtd10, or UBIFS on /dev/mtd11 attached as ubi4.
full_fresh() {
  mkdir -p $FULL
  if [ $1 = jffs2 ]; then
    { ! grep -q " $FULL " /proc/mounts || fit_step $2 "umount $FULL" umount $FULL; } &&
      { [ ! -e /sys/class/ubi/ubi4 ] || fit_step $2 "ubidetach -d 4" ubidetach -d 4; } &&
      fit_step $2 "flash_erase -j /dev/mtd10" erase -j /dev/mtd10 && fit_mount $2 /dev/mtdblock10 $FULL
  else
    { ! grep -q " $FULL jffs2 " /proc/mounts || fit_step $2 "umount $FULL" umount $FULL; } &&
      fit_ubifs_fresh $2 11 4 $FULL
  fi
}

# full_free: df's available KiB on $FULL.
full_free() { df -k $FULL | tail -n 1 | awk '{ print $4 }'; }

# full_overlay VARIABLE PAYLOAD: an overlay on $OVERLAY, $FULL its upper
# layer, the image in its lower one and copied up.
full_overlay() {
  { ! grep -q " $OVERLAY overlay " /proc/mounts || fit_step $1 "umount $OVERLAY" umount $OVERLAY; } &&
    rm -rf /tmp/lower && mkdir -p /tmp/lower $OVERLAY $FULL/upper $FULL/work &&
    fit_step $1 "cp fit-$2.itb to the lower layer" cp $F/fit-$2.itb /tmp/lower/full.itb &&
    fit_step $1 "mount the overlay" \
      mount -t overlay overlay -o lowerdir=/tmp/lower,upperdir=$FULL/upper,workdir=$FULL/work $OVERLAY &&
    fit_step $1 "copy the image up" sh -c ": >> $OVERLAY/full.itb" &&
    fit_step $1 "the image in the upper layer" [ -f $FULL/upper/full.itb ] && fit_step $1 sync sync
}

# fitslim_full KIND(jffs2|ubifs) PAYLOAD(zeros|random) CASE [overlay]
fitslim_full() {
  full_setup= full_table= full_faults=
  image=$FULL/full.itb
  sizes=$FULL_SIZES
  [ -n "$4" ] && image=$OVERLAY/full.itb sizes=$OVERLAY_SIZES
  [ -z "$4" ] || ! grep -q " $OVERLAY overlay " /proc/mounts || fit_step full_setup "umount $OVERLAY" umount $OVERLAY
  full_fresh $1 full_setup
  if [ -n "$4" ]; then
    [ -n "$full_setup" ] || full_overlay full_setup $2
  else
    fit_step full_setup "cp fit-$2.itb" cp $F/fit-$2.itb $image && fit_step full_setup sync sync
  fi
  : > $FULL/filler
  for want in $sizes; do
    [ -z "$full_setup" ] || break
    if ! cmp -s $image $F/fit-$2.itb; then
      fit_step full_setup "rm the stripped image" rm $image && fit_step full_setup sync sync &&
        fit_step full_setup "cp fit-$2.itb" cp $F/fit-$2.itb $image && fit_step full_setup sync sync || break
    fi
    free=$(full_free)
    [ "$free" -le "$want" ] ||
      fit_step full_setup "fill to $want KiB free" sh -c "head -c $(((free - want) * 1024)) /dev/urandom >> $FULL/filler && sync" ||
      break
    free=$(full_free)
    $FITSLIM -p 0 $image > /tmp/full.out 2> /tmp/full.err
    status=$?
    sync
    if [ "$status" = 0 ] && [ "$(sha256sum < $image | cut -d ' ' -f 1)" = "$(cat $F/fit-big.sha256.expected)" ]; then
      outcome=stripped
    elif [ "$status" = 28 ] && cmp -s $image $F/fit-$2.itb &&
      printf "Error: Not enough free space for image of '%s' file\n" $image | cmp -s - /tmp/full.err; then
      outcome=refused
    elif cmp -s $image $F/fit-$2.itb; then
      outcome="untouched-$status"
    else
      outcome="damaged-$status"
      full_faults="$full_faults $free KiB: status $status, err '$(peek /tmp/full.err)';"
    fi
    full_table="$full_table $free:$outcome"
  done
  [ -z "$4" ] || ! grep -q " $OVERLAY overlay " /proc/mounts || fit_step full_setup "umount $OVERLAY" umount $OVERLAY
  [ -z "$full_faults" ]
  fit_verdict "$full_setup" $? $3 "$2 payload on $1${4:+ under an overlay}, KiB free:outcome$full_table${full_faults:+; damaged:$full_faults}"
}

## XFS with a reflinked copy beside the image (made on the host, where
## filefrag saw every block of the image shared; its payload is no whole
## number of blocks, so the move copies bytes rather than sharing blocks
## again): every block the removal writes over needs a new one, and the
## truncate frees none, since the copy keeps them. Tight (1200 KiB free, less
## than the 2 MiB tail the move writes, where a removal without that count ran
## out of room half-way with 18), the removal must be refused with 28 before
## its first write; with room (4000 KiB) it strips the image to dtc's bytes,
## read again after a remount. The copy keeps the image's bytes throughout.
XFS=/mnt/xfs
XFS_SIZES="1200 4000"

fitslim_xfs_shared() {
  setup_start
  read -r xfs_started _ < /proc/uptime
  xfs_table= xfs_faults=
  mkdir -p $XFS
  xfs_note=$(cat $F/xfs-shared.note 2>/dev/null)
  step "XFS image made on the host${xfs_note:+ ($xfs_note)}" [ -z "$xfs_note" ] &&
    step "modprobe loop" modprobe loop && step "modprobe crc32c_generic" modprobe crc32c_generic &&
    step "modprobe xfs" modprobe xfs &&
    step "gunzip xfs-shared.img.gz" sh -c "gunzip -c $F/xfs-shared.img.gz > /tmp/xfs.img" &&
    step "mount -o loop xfs.img" mount -t xfs -o loop /tmp/xfs.img $XFS &&
    step "xfs at $XFS in /proc/mounts" mounted $XFS xfs &&
    step "the image as made" same $XFS/full.itb $F/fit-xfs.itb &&
    step "its copy as made" same $XFS/copy.itb $F/fit-xfs.itb
  for want in $XFS_SIZES; do
    [ -z "$failed_step" ] || break
    step "empty the filler" sh -c ": > $XFS/filler && sync" || break
    free=$(df -k $XFS | tail -n 1 | awk '{ print $4 }')
    [ "$free" -le "$want" ] ||
      step "fill to $want KiB free" sh -c "head -c $(((free - want) * 1024)) /dev/zero >> $XFS/filler && sync" ||
      break
    free=$(df -k $XFS | tail -n 1 | awk '{ print $4 }')
    $FITSLIM -p 0 $XFS/full.itb > /tmp/xfs.out 2> /tmp/xfs.err
    status=$?
    sync
    if [ "$want" = 1200 ]; then
      [ "$status" = 28 ] && same $XFS/full.itb $F/fit-xfs.itb && same /tmp/xfs.out $F/fit-xfs.refused.expected &&
        printf "Error: Not enough free space for image of '%s' file\n" $XFS/full.itb | cmp -s - /tmp/xfs.err
    else
      step "umount $XFS" umount $XFS && step "mount -o loop xfs.img again" mount -t xfs -o loop /tmp/xfs.img $XFS &&
        [ "$status" = 0 ] && [ "$(sha256sum < $XFS/full.itb | cut -d ' ' -f 1)" = "$(cat $F/fit-big.sha256.expected)" ] &&
        same /tmp/xfs.out $F/fit-xfs.out.expected && empty /tmp/xfs.err
    fi || xfs_faults="$xfs_faults $free KiB: status $status, out '$(peek /tmp/xfs.out)', err '$(peek /tmp/xfs.err)';"
    same $XFS/copy.itb $F/fit-xfs.itb || xfs_faults="$xfs_faults $free KiB: the copy changed;"
    xfs_table="$xfs_table $free:$status"
  done
  ! mounted $XFS xfs || umount $XFS
  rm -f /tmp/xfs.img
  read -r xfs_ended _ < /proc/uptime
  [ -z "$xfs_faults" ] && [ "$(echo $xfs_table | wc -w)" = 2 ]
  report $? fitslim.xfs-shared-full "reflinked copy on XFS, KiB free:status$xfs_table (expected 28, then 0), in $(awk -v a=$xfs_started -v b=$xfs_ended 'BEGIN { printf "%.1f", b - a }') s${xfs_faults:+; faults:$xfs_faults}"
}

# With the clock past 2038: an image copied now is stripped as before.
fitslim_2040() {
  fit_step fit_setup "$FS in /proc/mounts" fit_mounted /dev/mtdblock3 $FS &&
    fit_step fit_setup "cp fit.itb" cp $F/fit.itb $FS/fit-2040.itb
  fitslim -p 0 $FS/fit-2040.itb > /tmp/fit.out 2> /tmp/fit.err
  status=$?
  sum=$(sha256sum < $FS/fit-2040.itb | cut -d ' ' -f 1)
  [ "$status" = 0 ] && same /tmp/fit.out $F/fit.out.expected && empty /tmp/fit.err &&
    [ "$sum" = "$(cat $F/fit.sha256.expected)" ]
  fit_report $? fitslim.file-from-2040 "status $status, out '$(peek /tmp/fit.out)', err '$(peek /tmp/fit.err)', sha256 $sum"
  umount $FS
}
