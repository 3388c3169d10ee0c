#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# The device lab: the installed armhf programs on Debian's armmp kernel under
# qemu-system-arm, run against inputs that the kernel and the field's tools
# make. Everything the VM holds comes from Debian's packages, fetched into a
# cache in the build tree.
#
#   lab.sh run BUILD [CASE...]  build the VM's initramfs, boot it, run every
#                             scenario; console log in BUILD/tests/lab/console.log;
#                             with CASEs, a reported case not among them fails
#   lab.sh check BUILD CASE   the result of one case in that log
#   lab.sh shell BUILD        boot the same initramfs with a shell on the console
#
# BUILD is the armhf build folder (build/armhf). LAB_TIMEOUT (seconds, default
# 420) bounds one run of the VM.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
export PATH=$PATH:/usr/sbin:/sbin
mode=${1:-}
build=$(realpath "${2:?usage: lab.sh run|check|shell BUILD [CASE]}")
work=$build/tests/lab
log=$work/console.log

prepare() {
  release=$("$here/fetch-debs.sh" "$work/cache")
  "$here/stage-programs.sh" "$build" "$work/programs"
  "$here/make-fixtures.sh" "$work/fixtures"
  mkdir -p "$work/helpers"
  cp "$work/keyfeed" "$work/setclock" "$work/helpers/"
  # The programs built static on musl (CMakeLists.txt), for the chroot cases.
  for program in "$work"/musl-root/bin/*; do
    cp "$program" "$work/helpers/static-${program##*/}"
  done
  "$here/make-initramfs.sh" "$work/cache" "$release" "$work/programs" "$work/helpers" \
    "$work/fixtures" "$here/guest" "$work/initramfs.cpio.gz"
}

boot() {  # MODE [COMMAND-PREFIX...]
  local lab_mode=$1
  shift
  "$@" qemu-system-arm -M virt -cpu cortex-a15 -m 512 -nographic -nic none -no-reboot \
    -kernel "$work/cache/root/boot/vmlinuz-$release" -initrd "$work/initramfs.cpio.gz" \
    -append "console=ttyAMA0 quiet panic=-1 lab.mode=$lab_mode"
}

case $mode in
  run)
    started=$(date +%s)
    prepare
    rm -f "$log"
    # The VM stands in for a device of its own: ahead of the machine's other
    # work (the other tests, other builds), so that its timings are the
    # device's rather than the load's. Without the right to raise it, nice
    # says so and the VM runs at the usual priority.
    boot run timeout -k 5 "${LAB_TIMEOUT:-420}" nice -n -10 < /dev/null > "$log" 2>&1 || true
    tr -d '\r' < "$log" | grep '^LAB-' || true
    echo "lab: $(($(date +%s) - started)) s in all"
    # Read from the file, not a pipe: grep -q leaves at the first match, and
    # under pipefail the writer's SIGPIPE would fail a finished run.
    if ! grep -qx -e 'LAB-END' -e $'LAB-END\r' "$log"; then
      echo "lab: the VM did not finish its scenarios (time-out or crash); the log ends:"
      tail -n 20 "$log"
      exit 1
    fi
    shift 2
    if [ $# -gt 0 ]; then
      unknown=$(tr -d '\r' < "$log" | sed -n 's/^LAB-RESULT \([^ ]*\) .*/\1/p' | grep -vxF -f <(printf '%s\n' "$@") || true)
      if [ -n "$unknown" ]; then echo "lab: reported but not registered as tests:" $unknown; exit 1; fi
    fi
    ;;
  check)
    case_name=${3:?usage: lab.sh check BUILD CASE}
    [ -f "$log" ] || { echo "lab: no console log at $log"; exit 1; }
    line=$(tr -d '\r' < "$log" | grep "^LAB-RESULT $case_name " | tail -n 1 || true)
    if [ -z "$line" ]; then echo "lab: no result for $case_name in $log"; exit 1; fi
    echo "$line"
    [[ $line == "LAB-RESULT $case_name PASS"* ]]
    ;;
  shell)
    prepare
    boot shell
    ;;
  *)
    echo "usage: lab.sh run|check|shell BUILD [CASE]" >&2
    exit 2
    ;;
esac
