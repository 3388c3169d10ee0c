# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# Every scenario, in the order that lets them share one VM: holdreboot's holds
# (mostly waiting) run beside the flash scenarios; then the clock goes past
# 2038 and the cases that need it run.
. /lab/lib.sh
for scenario in holdreboot bootvars eccprobe volprobe fitslim; do . /lab/$scenario.sh; done
# Every program again, each in a root that holds nothing but what it needs.
. /lab/chroot.sh

note() { echo "LAB-NOTE $* at $(cut -d ' ' -f 1 /proc/uptime) s"; }

note start
holdreboot_cases &
bootvars_flash
bootvars_ubi
eccprobe_flash
volprobe_flash
fitslim_flash
note flash scenarios done
wait
note holds done
# The keyboard is free again for holdreboot's own hold in each root.
chroot_cases
note chroot cases done

# 2040-01-01T00:00:00Z
setclock 2208988800
holdreboot_2040 &
bootvars_2040
fitslim_2040
wait
note end
echo LAB-END
echo "---- kernel log ----"
dmesg
