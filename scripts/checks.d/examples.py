#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
"""Each manual page's first example, the script an integrator copies, taken
from the page itself and run against inputs left in each state a status
can stand for: its decision (its exit status and what it says, and for
fitslim what it leaves of the image) must be the right one for that state.

The page's script is run by /bin/sh as it stands, with its device and file
paths replaced by the fixtures' and the programs, or stand-ins for the
tools around them (nanddump, mount, flash_erase), first on PATH. fitslim's
first run in a case can preload the fault injector, which leaves the image
untouched, damaged or complete; any later run, the script's retry, is a
plain one. The image's state is then judged without fitslim: its header's
totalsize against its size, and dtc's reading of it.
"""

import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def unescape(text):
    text = text.replace("\\e", "\0").replace("\\&", "").replace("\\-", "-").replace("\\(aq", "'")
    return text.replace("\0", "\\")


def page_script(page):
    """The first literal block of the page's EXAMPLES."""
    with open(os.path.join(ROOT, "man", page)) as f:
        lines = f.read().splitlines()
    inside = literal = False
    script = []
    for line in lines:
        if line.startswith(".Sh "):
            if inside and script:
                break
            inside = line == ".Sh EXAMPLES"
        elif inside and line.startswith(".Bd ") and "-literal" in line:
            literal = True
        elif inside and literal and line.startswith(".Ed"):
            break
        elif inside and literal:
            script.append(unescape(line))
    if not script or not script[0].startswith("#!"):
        sys.exit(f"man/{page}: EXAMPLES does not begin with a script (#!/bin/sh ...)")
    return "\n".join(script) + "\n"


def with_paths(script, page, replacements):
    for old, new in replacements.items():
        if old not in script:
            sys.exit(f"man/{page}: its example does not name {old}")
        script = script.replace(old, new)
    return script


def write_executable(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


class Case:
    def __init__(self, name):
        self.name = name
        self.problems = []

    def expect(self, what, got, wanted):
        if got != wanted:
            self.problems.append(f"{what}: {got!r}, expected {wanted!r}")


def run_script(work, script, bin_dir, stdout=subprocess.PIPE, env=None, **kwargs):
    path = os.path.join(work, "example.sh")
    write_executable(path, script)
    environment = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
    environment.update(env or {})
    return subprocess.run(["/bin/sh", path], cwd=work, stdout=stdout, stderr=subprocess.PIPE,
                          text=True, env=environment, timeout=120, **kwargs)


# --- fitslim -----------------------------------------------------------------

FIT_SOURCE = """/dts-v1/;
/ {
  description = "example";
  images {
    kernel-1 { data = /incbin/("kernel.bin"); type = "kernel"; };
    fdt-1 { data = /incbin/("fdt.bin"); type = "flat_dt"; };
  };
};
"""


def fit_state(image, original, dtc):
    """untouched, removed (whole, the kernel's value empty) or damaged, by the
    header's totalsize and dtc's reading, never by fitslim."""
    with open(image, "rb") as f:
        data = f.read()
    if len(data) < 8 or struct.unpack(">I", data[4:8])[0] != len(data):
        return "damaged"
    dts = subprocess.run([dtc, "-q", "-I", "dtb", "-O", "dts", image], capture_output=True, text=True)
    if dts.returncode == 0 and re.search(r"kernel-1 \{\s*data;", dts.stdout):
        return "removed"
    return "untouched" if data == original else "other"


# name, the first run's environment, its status, the script's status and
# the image's state, then what else the case asks: "before" prepares the
# image, "killed" has the first run end by SIGKILL once fitslim has ended
# (the script sees only the signal), "later" is every later run's
# environment.
FITSLIM_CASES = [
    ("Removed", {}, 0, 0, "removed"),
    ("RemovedBefore", {}, 255, 0, "removed", {"before": "removed"}),
    ("NoRoom", {"FITSLIM_STATFS": "72b6:0"}, 28, 2, "untouched"),
    ("CutShortBefore", {}, 5, 1, "damaged", {"before": "cut"}),
    ("ChunkWriteFailed", {"FITSLIM_FAULT": "copy:1:EXDEV,write:2"}, 18, 1, "damaged"),
    ("FirstHeaderWriteFailed", {"FITSLIM_FAULT": "write:1"}, 23, 0, "removed"),
    ("SecondHeaderWriteFailed", {"FITSLIM_FAULT": "write:3"}, 23, 1, "damaged"),
    ("FirstHeaderSeekFailed", {"FITSLIM_FAULT": "seek:1"}, 22, 0, "removed"),
    ("SecondHeaderSeekFailed", {"FITSLIM_FAULT": "seek:3"}, 22, 1, "damaged"),
    ("SyncBeforeTheMoveFailed", {"FITSLIM_FAULT": "sync:1"}, 26, 1, "damaged"),
    ("SyncBeforeTheTruncateFailed", {"FITSLIM_FAULT": "sync:2"}, 26, 1, "damaged"),
    ("SyncAfterTheTruncateFailed", {"FITSLIM_FAULT": "sync:3"}, 26, 0, "removed"),
    ("CloseFailed", {"FITSLIM_FAULT": "close:1"}, 26, 0, "removed"),
    ("OutputLost", {"stdout": "/dev/full"}, 29, 0, "removed"),
    ("NoRoomOnTheRetry", {"FITSLIM_FAULT": "write:1"}, 23, 2, "untouched",
     {"later": {"FITSLIM_STATFS": "72b6:0"}}),
    ("KilledBeforeAnyWrite", {"FITSLIM_STATFS": "72b6:0"}, 28, 0, "removed", {"killed": True}),
    ("KilledInTheMove", {"FITSLIM_FAULT": "write:3"}, 23, 1, "damaged", {"killed": True}),
    ("KilledAfterTheRemoval", {}, 0, 0, "removed", {"killed": True}),
]


def preloaded(opts, environment):
    """The command that runs fitslim with the injector and `environment`."""
    settings = " ".join(f"{key}={value}" for key, value in environment.items() if key != "stdout")
    return f'env LD_PRELOAD="{opts.fault_library}" {settings} "{opts.fitslim}" "$@"'


def check_fitslim(opts, work):
    script = page_script("fitslim.1")
    cases = []
    for row in FITSLIM_CASES:
        name, first_env, first_status, script_status, state = row[:5]
        extra = row[5] if len(row) > 5 else {}
        before = extra.get("before")
        case = Case(f"fitslim/{name}")
        folder = os.path.join(work, "fitslim-" + name)
        bin_dir = os.path.join(folder, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(folder, "kernel.bin"), "wb") as f:
            f.write(bytes((i * 7 + i // 251) & 0xFF for i in range(100000)))
        with open(os.path.join(folder, "fdt.bin"), "wb") as f:
            f.write(b"tiny device tree")
        with open(os.path.join(folder, "image.its"), "w") as f:
            f.write(FIT_SOURCE)
        image = os.path.join(folder, "update.itb")
        subprocess.run([opts.dtc, "-q", "-I", "dts", "-O", "dtb", "-o", image, "image.its"],
                       cwd=folder, check=True)
        if before == "removed":
            subprocess.run([opts.fitslim, "-p", "0", image], stdout=subprocess.DEVNULL, check=True)
        elif before == "cut":
            with open(image, "r+b") as f:
                f.truncate(os.path.getsize(image) - 4096)
        with open(image, "rb") as f:
            original = f.read()
        # The first run with the case's faults, any later one plain; each status noted.
        later = preloaded(opts, extra["later"]) if "later" in extra else f'"{opts.fitslim}" "$@"'
        write_executable(os.path.join(bin_dir, "fitslim"), f"""#!/bin/sh
if [ -e "{folder}/first-run" ]; then
    {later}
    status=$?
    echo $status >> "{folder}/statuses"
else
    : > "{folder}/first-run"
    {preloaded(opts, first_env)}
    status=$?
    echo $status >> "{folder}/statuses"
    {"kill -KILL $$" if extra.get("killed") else ":"}
fi
exit $status
""")
        page = with_paths(script, "fitslim.1", {"/data/update.itb": image})
        if "stdout" in first_env:
            with open(first_env["stdout"], "w") as out:
                result = run_script(folder, page, bin_dir, stdout=out)
        else:
            result = run_script(folder, page, bin_dir)
        with open(os.path.join(folder, "statuses")) as f:
            statuses = [int(line) for line in f.read().split()]
        case.expect("fitslim's first status", statuses[0], first_status)
        case.expect("the script's status", result.returncode, script_status)
        case.expect("the image", fit_state(image, original, opts.dtc), state)
        if case.problems:
            case.problems.append(f"fitslim's statuses {statuses}; the script's stderr: {result.stderr!r}")
        cases.append(case)
    return cases


# --- bootvars ----------------------------------------------------------------

BLOCK = 131072


def env_block(flag, variables):
    """A layout-2 block: CRC-32 (zlib's) of the data area, the flag byte, the data."""
    data = b"".join(v.encode() + b"\0" for v in variables) + b"\0"
    data = data.ljust(BLOCK - 5, b"\0")
    return struct.pack("<I", zlib.crc32(data)) + bytes([flag]) + data


def env_dump(folder, blocks):
    path = os.path.join(folder, "env.bin")
    with open(path, "wb") as f:
        for block in blocks:
            f.write(block)
    return path


# name, the dump (blocks, or a kind of path), the script's status, its output
BOOTVARS_CASES = [
    ("Found", [env_block(1, ["bootcmd=run nandboot"]), b"\xff" * BLOCK], 0, "bootcmd: run nandboot\n"),
    ("NotSet", [env_block(1, ["bootdelay=3"]), b"\xff" * BLOCK], 0, "bootcmd is not set\n"),
    ("HigherFlagWins", [env_block(5, ["bootcmd=old"]), env_block(6, ["bootcmd=new"])], 0, "bootcmd: new\n"),
    ("FlagTieGoesToTheFirst", [env_block(0, ["bootcmd=first"]), env_block(1, ["bootcmd=second"])], 0,
     "bootcmd: first\n"),
    ("Flag255BeatsZero", [env_block(255, ["bootcmd=at255"]), env_block(0, ["bootcmd=at0"])], 0,
     "bootcmd: at255\n"),
    ("NoValidCopy", [b"\0" * BLOCK, b"\xff" * BLOCK], 2, ""),
    ("Missing", "missing", 1, ""),
    ("Unreadable", "directory", 1, ""),
]


def check_bootvars(opts, work):
    script = page_script("bootvars.1")
    cases = []
    for name, dump, status, output in BOOTVARS_CASES:
        case = Case(f"bootvars/{name}")
        folder = os.path.join(work, "bootvars-" + name)
        bin_dir = os.path.join(folder, "bin")
        os.makedirs(bin_dir)
        os.symlink(opts.bootvars, os.path.join(bin_dir, "bootvars"))
        if dump == "missing":
            path = os.path.join(folder, "no-such-dump")
        elif dump == "directory":
            path = folder
        else:
            path = env_dump(folder, dump)
        result = run_script(folder, with_paths(script, "bootvars.1", {"/dev/mtd1": path}), bin_dir)
        case.expect("the script's status", result.returncode, status)
        case.expect("its output", result.stdout, output)
        cases.append(case)
    return cases


# --- eccprobe ----------------------------------------------------------------

def nand_page(kind, seed):
    """A page record: 2048 data bytes and 64 OOB bytes, the ECC bytes where
    the page says each scheme keeps them (hamming: OOB 1 to 12; BCH8: 2 to
    57; another scheme: up to the last byte); the rest erased."""
    data = bytes((seed * 31 + i * 17) & 0xFF for i in range(2048))
    ecc = lambda n: bytes((seed + i * 13) & 0x7F for i in range(n))
    oob = {"hamming": b"\xff" + ecc(12) + b"\xff" * 51,
           "bch8": b"\xff" * 2 + ecc(56) + b"\xff" * 6,
           "other": b"\xff" * 2 + ecc(62)}[kind]
    return data + oob


# name, the dump's pages (or bytes), the script's status, its output
ECCPROBE_CASES = [
    ("Hamming", [nand_page("hamming", 1), nand_page("hamming", 2)], 0, "ecc=hamming\n"),
    ("Bch8", [nand_page("bch8", 1)], 0, "ecc=bch8\n"),
    ("NothingProgrammed", [b"\xff" * 2112] * 3, 0, "ecc=none\n"),
    ("Empty", [], 0, "ecc=none\n"),
    ("AnotherScheme", [nand_page("other", 1)], 1, ""),
    ("Mixed", [nand_page("hamming", 1), nand_page("bch8", 2)], 1, ""),
    ("CutShort", [nand_page("hamming", 1), nand_page("hamming", 2)[:1000]], 1, ""),
    ("DumpFailed", None, 1, ""),
]


def check_eccprobe(opts, work):
    script = page_script("eccprobe.1")
    cases = []
    for name, pages, status, output in ECCPROBE_CASES:
        case = Case(f"eccprobe/{name}")
        folder = os.path.join(work, "eccprobe-" + name)
        bin_dir = os.path.join(folder, "bin")
        os.makedirs(bin_dir)
        os.symlink(opts.eccprobe, os.path.join(bin_dir, "eccprobe"))
        fixture = os.path.join(folder, "pages.bin")
        with open(fixture, "wb") as f:
            f.write(b"".join(pages or []))
        # nanddump's stand-in writes the fixture where -f says, or fails
        # having written part of it, as a read error would leave it.
        failing = "head -c 100 \"$src\" > \"$out\"; exit 1" if pages is None else "cat \"$src\" > \"$out\""
        write_executable(os.path.join(bin_dir, "nanddump"), f"""#!/bin/sh
src="{fixture}"
while [ $# -gt 0 ]; do
    case $1 in -f) out=$2; shift ;; esac
    shift
done
{failing}
""")
        dump = os.path.join(folder, "mtd4.oob")
        result = run_script(folder, with_paths(script, "eccprobe.1", {"/tmp/mtd4.oob": dump}), bin_dir)
        case.expect("the script's status", result.returncode, status)
        case.expect("its output", result.stdout, output)
        cases.append(case)
    return cases


# --- volprobe ----------------------------------------------------------------

# name, the partition's contents, the script's status, the tools it ran
VOLPROBE_CASES = [
    ("Jffs2", "little", 0, ["mount -t jffs2 /dev/mtdblock5 /data"]),
    ("Jffs2AfterErasedFlash", "padded", 0, ["mount -t jffs2 /dev/mtdblock5 /data"]),
    ("Erased", "erased", 0, ["flash_erase -j @ 0 0", "mount -t jffs2 /dev/mtdblock5 /data"]),
    ("BigEndian", "big", 0, ["flash_erase -j @ 0 0", "mount -t jffs2 /dev/mtdblock5 /data"]),
    ("Unreadable", "directory", 1, []),
    ("ProbeKilled", "erased", 1, []),
]


def check_volprobe(opts, work):
    script = page_script("volprobe.1")
    cases = []
    for name, contents, status, calls in VOLPROBE_CASES:
        case = Case(f"volprobe/{name}")
        folder = os.path.join(work, "volprobe-" + name)
        bin_dir = os.path.join(folder, "bin")
        os.makedirs(os.path.join(folder, "rootfs", "etc"))
        os.makedirs(bin_dir)
        if name == "ProbeKilled":
            write_executable(os.path.join(bin_dir, "volprobe"), "#!/bin/sh\nkill -KILL $$\n")
        else:
            os.symlink(opts.volprobe, os.path.join(bin_dir, "volprobe"))
        log = os.path.join(folder, "calls")
        for tool in ("mount", "flash_erase"):
            write_executable(os.path.join(bin_dir, tool), f'#!/bin/sh\necho "{tool} $*" >> "{log}"\n')
        with open(os.path.join(folder, "rootfs", "etc", "hostname"), "w") as f:
            f.write("device\n")
        partition = os.path.join(folder, "mtd5")
        if contents in ("little", "big", "padded"):
            built = os.path.join(folder, "built")
            endian = "-b" if contents == "big" else "-l"
            subprocess.run([opts.mkfs_jffs2, "-q", endian, "-r", os.path.join(folder, "rootfs"), "-o", built],
                           check=True)
            with open(built, "rb") as f, open(partition, "wb") as out:
                out.write((b"\xff" * 65536 if contents == "padded" else b"") + f.read())
        elif contents == "erased":
            with open(partition, "wb") as f:
                f.write(b"\xff" * 262144)
        else:
            partition = os.path.join(folder, "rootfs")
        result = run_script(folder, with_paths(script, "volprobe.1", {"/dev/mtd5": partition}), bin_dir)
        ran = open(log).read().splitlines() if os.path.exists(log) else []
        case.expect("the script's status", result.returncode, status)
        case.expect("the tools it ran", ran, [call.replace("@", partition) for call in calls])
        cases.append(case)
    return cases


# --- holdreboot --------------------------------------------------------------

def input_record(type_, code, value):
    """One input event record as this machine's kernel writes it: the time
    (two longs, unused), type, code and value."""
    long_size = struct.calcsize("l")
    return b"\0" * (2 * long_size) + struct.pack("=HHi", type_, code, value)


def wait_for(condition, what, seconds=30):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            raise TimeoutError(what)
        time.sleep(0.05)


def check_holdreboot(opts, work):
    """The sandboxed build reads event0, runs ./reboot.cgi and takes the
    clock from the file testclock of its working folder."""
    script = page_script("holdreboot.8")
    cases = []
    for name in ("DeviceLateThenHold", "Stopped"):
        case = Case(f"holdreboot/{name}")
        folder = os.path.join(work, "holdreboot-" + name)
        bin_dir = os.path.join(folder, "bin")
        os.makedirs(bin_dir)
        write_executable(os.path.join(bin_dir, "holdreboot"),
                         f'#!/bin/sh\necho $$ >> "{folder}/pids"\nexec "{opts.holdreboot}" "$@"\n')
        write_executable(os.path.join(folder, "reboot.cgi"), f'#!/bin/sh\necho ran >> "{folder}/reboots"\n')
        with open(os.path.join(folder, "testclock"), "w") as f:
            f.write("1000\n")
        log = os.path.join(folder, "holdreboot.log")
        page = with_paths(script, "holdreboot.8", {"/var/log/holdreboot.log": log})
        path = os.path.join(folder, "example.sh")
        write_executable(path, page)
        environment = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        event0 = os.path.join(folder, "event0")
        if name == "Stopped":
            # There before the first start: a start that found no device
            # would end with 1 and be run again.
            os.mkfifo(event0)
        example = subprocess.Popen(["/bin/sh", path], cwd=folder, env=environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        pids = os.path.join(folder, "pids")
        try:
            if name == "DeviceLateThenHold":
                # No device at first: status 1, its line in the log, and again.
                wait_for(lambda: os.path.exists(log) and "can't open keyboard device" in open(log).read(),
                         "the start without a device")
                os.mkfifo(event0)
                with open(event0, "wb", buffering=0) as device:
                    device.write(input_record(1, 59, 1) + input_record(1, 106, 1) + input_record(0, 0, 0))
                    # Eleven seconds more at each record, however late the
                    # presses were read: the first record after them ends the hold.
                    clock = 1000
                    while example.poll() is None and clock < 1000 + 11 * 100:
                        time.sleep(0.2)
                        clock += 11
                        with open(os.path.join(folder, "testclock.new"), "w") as f:
                            f.write(f"{clock}\n")
                        os.replace(os.path.join(folder, "testclock.new"), os.path.join(folder, "testclock"))
                        try:
                            device.write(input_record(0, 0, 0))
                        except BrokenPipeError:
                            break
                    example.wait(timeout=60)
                case.expect("the script's status", example.returncode, 0)
                case.expect("the reboot script's runs", open(os.path.join(folder, "reboots")).read(), "ran\n")
            else:
                with open(event0, "wb", buffering=0) as device:
                    device.write(input_record(1, 59, 1))
                    wait_for(lambda: os.path.exists(pids), "holdreboot's start")
                    time.sleep(0.2)
                    os.kill(int(open(pids).read().split()[-1]), signal.SIGTERM)
                    example.wait(timeout=60)
                case.expect("the script's status", example.returncode, 1)
                case.expect("the reboot script ran", os.path.exists(os.path.join(folder, "reboots")), False)
                case.expect("holdreboot's runs", len(open(pids).read().split()), 1)
        except (TimeoutError, subprocess.TimeoutExpired) as e:
            case.problems.append(f"timed out waiting for {e}")
        finally:
            if example.poll() is None:
                example.kill()
                example.wait()
            if os.path.exists(pids):
                for pid in open(pids).read().split():
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
        cases.append(case)
    return cases


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("fitslim", "fault-library", "bootvars", "eccprobe", "volprobe", "holdreboot", "dtc",
                 "mkfs-jffs2"):
        parser.add_argument("--" + name, required=True)
    opts = parser.parse_args()
    for name, value in vars(opts).items():
        setattr(opts, name, os.path.abspath(value))
    work = tempfile.mkdtemp(prefix="examples-")
    failed = False
    try:
        for check in (check_fitslim, check_bootvars, check_eccprobe, check_volprobe, check_holdreboot):
            for case in check(opts, work):
                if case.problems:
                    failed = True
                    print(f"{case.name}: FAILED")
                    for problem in case.problems:
                        print(f"    {problem}")
                else:
                    print(f"{case.name}: the example decides right")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
