#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
"""Fails every system call occurrence of a few representative runs of each
program in turn, and checks what the program made of it.

Each run is first made clean under strace, which records its system calls.
Then, for every call of a kind below made after the program's own code has
started (its first act is fcntl(0, F_GETFD); the dynamic loader's calls
before it are not the program's), the run is made again with that
occurrence failing (strace's when=N), and with every occurrence from it on
failing (when=N+) for errors that persist in the field. After each run:

  - EINTR and EAGAIN change nothing: the clean run's status, output and
    file bytes;
  - status 0 (or fitslim's 255) only with the clean run's output and bytes;
  - fitslim: a failure before the first write leaves the image as it was;
    after a failure in the move, a retry never reports 0 or 255 over other
    bytes than the clean result;
  - every failure status is in the program's own status table, with that
    status's message alone on standard error (the tables as the test
    program outcome_table prints them, which the manual pages are checked
    against too);
  - no signal, no hang (holdreboot, which runs until stopped, may still be
    running when the fault persists, with documented lines only).

Prints one line per program: points and runs tried, outcomes by status, and
the findings; then each finding. Findings that a pending mend is known to
remove can be listed in an allow file; they are printed and do not fail.
"""

import argparse
import collections
import concurrent.futures
import fcntl
import fnmatch
import itertools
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

# System calls to fail and the errors each can give in the field: those that
# persist (tried once and from the occurrence on), and those that only ever
# come once ("short" is a write that took nothing: retval=0). EAGAIN only
# where a descriptor may be non-blocking: the standard streams that the
# caller hands over (the programs open their own files blocking).
FAULTS = [
    (("read", "pread64", "readv"), ("EIO",), ("EINTR", "EAGAIN")),
    (("write", "pwrite64", "writev"), ("EIO", "ENOSPC", "EPIPE"), ("EINTR", "EAGAIN", "short")),
    (("openat", "open"), ("ENOENT", "EACCES", "EMFILE"), ()),
    (("newfstatat", "fstat", "statx", "lseek"), ("EIO", "EOVERFLOW"), ()),
    (("fdatasync", "fsync", "ftruncate", "close"), ("EIO",), ()),
    (("copy_file_range",), ("EXDEV", "EINVAL", "EIO"), ()),
    (("mmap", "brk"), ("ENOMEM",), ()),
    (("nanosleep", "clock_nanosleep", "poll", "ppoll"), (), ("EINTR",)),
]
# Besides each call alone: all memory gone from one allocation on.
MEMORY = ("brk", "mmap")
MEMORY_POINT = r"(mmap|brk|memory)#"
INTERRUPTS = ("EINTR", "EAGAIN")
WRITES = ("write", "pwrite64", "writev", "copy_file_range", "ftruncate", "fallocate")


# --- fixtures, made by the format's rules and by outside tools ------------

ENV_BLOCK = 131072


def env_block(variables, flag):
    """An environment copy with a flag byte: CRC-32 (zlib's) of the data
    area, little-endian, then the flag, then name=value records."""
    data = b"".join(f"{n}={v}".encode() + b"\0" for n, v in variables) + b"\0"
    data = data.ljust(ENV_BLOCK - 5, b"\xff")
    return struct.pack("<I", zlib.crc32(data)) + bytes([flag]) + data


OLD_ENV = [("bootcmd", "run old"), ("bootdelay", "1")]
# Values long enough that decoding them grows the heap after the dump is
# loaded, in few variables: -d writes each line on its own.
NEW_ENV = [("baudrate", "115200"), ("bootcmd", "run nand_boot"), ("bootdelay", "3"),
           ("ipaddr", "192.168.1.10")] + \
    [(f"splash{i}", "".join(f"{j:05d}," for j in range(7000))) for i in range(3)]

FIT_IMAGES = [("kernel-1", 70001), ("fdt-1", 3000), ("ramdisk-1", 150001)]


def fit_source(emptied):
    parts = ['/dts-v1/;\n/ {\n  description = "Sweep image";\n  #address-cells = <1>;\n  images {\n']
    for index, (node, _) in enumerate(FIT_IMAGES):
        data = "data;" if index in emptied else f'data = /incbin/("{node}.bin");'
        parts.append(f'    {node} {{\n      description = "{node}";\n      {data}\n'
                     '      type = "kernel";\n      compression = "none";\n'
                     '      hash-1 { algo = "crc32"; };\n    };\n')
    parts.append('  };\n  configurations {\n    default = "conf-1";\n'
                 '    conf-1 { kernel = "kernel-1"; fdt = "fdt-1"; ramdisk = "ramdisk-1"; };\n'
                 '  };\n};\n')
    return "".join(parts)


def compile_dts(dtc, folder, emptied):
    with open(os.path.join(folder, "image.dts"), "w") as f:
        f.write(fit_source(emptied))
    subprocess.run([dtc, "-q", "-I", "dts", "-O", "dtb", "-o", "image.dtb", "image.dts"],
                   cwd=folder, check=True)
    with open(os.path.join(folder, "image.dtb"), "rb") as f:
        return f.read()


def nand_pages():
    """BCH8 pages: OOB programmed up to its last six bytes; an erased page
    between them does not count."""
    def page(seed):
        data = bytes((seed * 7 + i) & 0xFF for i in range(2048))
        oob = bytes((seed + i) & 0x7F for i in range(58)) + b"\xff" * 6
        return data + oob
    return page(1) + page(2) + b"\xff" * 2112 + page(3)


def jffs2_image(mkfs, folder):
    root = os.path.join(folder, "jffs2-root")
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "hello"), "w") as f:
        f.write("hello\n")
    out = os.path.join(folder, "jffs2.img")
    subprocess.run([mkfs, "-l", "-e", "0x20000", "-p", "-r", root, "-o", out], check=True)
    with open(out, "rb") as f:
        return b"\xff" * 4096 + f.read()


def input_record(code, value, kind=1):
    return struct.pack("<qqHHi", 0, 0, kind, code, value)


# --- invocations ------------------------------------------------------------

class Invocation:
    def __init__(self, program, name, args, stdin=None, image=None, expect=None, timeout=10):
        self.program = program      # key into the programs table
        self.name = name
        self.args = args
        self.stdin = stdin          # ("file", path) or ("pipe", bytes) or None
        self.image = image          # bytes of a file the run may change: image.itb
        self.expect = expect        # checks the clean run against the fixture
        self.timeout = timeout
        self.clean = None           # the clean run's Result
        self.first_write = None     # position of the first change to a file
        # bootvars names its dump by a relative path: the fixtures are linked
        # into each run's folder.
        self.needs_fixtures = program == "bootvars"


def make_invocations(fixtures):
    f = fixtures
    dump_lines = "".join(f"{n}={v}\n" for n, v in NEW_ENV).encode()
    bootcmd = dict(NEW_ENV)["bootcmd"].encode()
    dump = f["dump"]

    def bootvars_expect(out):
        return lambda r: r.status == 0 and r.out == out and r.err == b""

    invocations = [
        Invocation("bootvars", "-d file", ["-d", "dump.bin"], expect=bootvars_expect(dump_lines)),
        Invocation("bootvars", "-n file", ["-n", "dump.bin", "bootcmd"], expect=bootvars_expect(bootcmd)),
        Invocation("bootvars", "-d pipe", ["-d", "/dev/stdin"], stdin=("pipe", dump),
                   expect=bootvars_expect(dump_lines)),
        Invocation("bootvars", "-n pipe", ["-n", "/dev/stdin", "bootcmd"], stdin=("pipe", dump),
                   expect=bootvars_expect(bootcmd)),
        Invocation("fitslim", "-v tail larger", ["-v", "-p", "0", "image.itb"], image=f["fit"],
                   expect=lambda r: r.status == 0 and r.image == f["fit-0"]),
        Invocation("fitslim", "tail smaller", ["-p", "2", "image.itb"], image=f["fit"],
                   expect=lambda r: r.status == 0 and r.image == f["fit-2"]),
        Invocation("fitslim", "-d -v", ["-d", "-v", "image.itb"], image=f["fit"],
                   expect=lambda r: r.status == 255 and r.image == f["fit"]),
        Invocation("eccprobe", "file", [], stdin=("file", "nand.bin"), expect=lambda r: r.status == 1),
        Invocation("eccprobe", "pipe", [], stdin=("pipe", f["nand"]), expect=lambda r: r.status == 1),
        Invocation("volprobe", "file", [], stdin=("file", "jffs2.bin"), expect=lambda r: r.status == 0),
        Invocation("volprobe", "pipe", [], stdin=("pipe", f["jffs2"]), expect=lambda r: r.status == 0),
        Invocation("holdreboot", "hold", [], timeout=3,
                   expect=lambda r: r.status == 0 and r.runs == 1),
        Invocation("holdreboot", "hold after the device went away", [], timeout=3,
                   expect=lambda r: r.status == 0 and r.runs == 1),
        Invocation("holdreboot", "hold, debug", ["debug"], timeout=3,
                   expect=lambda r: r.status == 0 and r.runs == 1 and r.out.count(b"pressed on") == 2),
    ]
    return invocations


# --- what the programs' tables say ------------------------------------------

# What a run may end with beyond its table: success, where the answer is
# checked against the clean run; the probes answer a failed read with a
# status of their own.
SUCCESS = {"bootvars": {0}, "fitslim": {0, 255}, "holdreboot": {0}}
READ_FAILURE = {"eccprobe": 5, "volprobe": 1}


def read_programs(path):
    """The programs, in programs.txt's order."""
    with open(path) as f:
        return [line.split()[0] for line in f if line.strip() and not line.startswith("#")]


def format_pattern(message):
    """A printf format as a regular expression for the lines it makes."""
    parts = re.split(r"(%(?:ll|l)?[sdu])", message)
    return "".join((".*" if part == "%s" else r"-?\d+") if part.startswith("%") else re.escape(part)
                   for part in parts)


def read_tables(table_program):
    """Each program's statuses and messages from its own tables, as
    outcome_table prints them: ({program: statuses}, {program: {status:
    pattern}}). A message that ends no run ("-") means the program runs on
    until stopped: "running" is one of its statuses, and every one of its
    messages may come at any time (the key None)."""
    lines = subprocess.run([table_program], check=True, capture_output=True, text=True).stdout
    statuses = collections.defaultdict(set)
    formats = collections.defaultdict(lambda: collections.defaultdict(list))
    for line in lines.splitlines():
        program, status, message = line.split("\t")
        statuses[program].add("running" if status == "-" else int(status))
        if message:
            formats[program][None if status == "-" else int(status)].append(format_pattern(message))
    messages = {}
    for program, by_status in formats.items():
        messages[program] = {status: "|".join(patterns) for status, patterns in by_status.items()}
        if None in by_status:
            messages[program][None] = "|".join(p for patterns in by_status.values() for p in patterns)
    return statuses, messages


def lossy_copy(text, clean):
    """Whether `text` is `clean` with lines lost: each line the next of
    `clean`, or holdreboot's note of so many lines lost where they were
    lost; lines missing at the end may be lost unsaid."""
    expected = clean.splitlines(keepends=True)
    at = 0
    for line in text.splitlines(keepends=True):
        note = re.fullmatch(rb"Error lost (\d+) lines\n", line)
        if note:
            at += int(note.group(1))
        elif at < len(expected) and line == expected[at]:
            at += 1
        else:
            return False
    return at <= len(expected)


# --- running a program under strace -----------------------------------------

class Result:
    def __init__(self, status, out, err, image=None, runs=0):
        self.status = status    # exit status, "signal N", "timeout" or "running"
        self.out = out
        self.err = err
        self.image = image
        self.runs = runs        # holdreboot: how often the reboot script ran

    def same(self, other):
        return (self.status, self.out, self.err, self.image, self.runs) == \
            (other.status, other.out, other.err, other.image, other.runs)

    def describe(self):
        image = "" if self.image is None else f", image {len(self.image)} bytes"
        image += f", script ran {self.runs} times" if self.runs else ""
        return f"status {self.status}, stdout {self.out[-120:]!r}, stderr {self.err[-200:]!r}{image}"


# libfaketime keeps each process's clock in /dev/shm under the process's
# ID, made at its start and removed at its exit; a run killed at its
# timeout leaves them. A later process that gets the same ID (IDs come round
# again soon where pid_max is small) finds them there and makes none: its
# start makes fewer calls than the clean run's, and every fault point after
# it lands on another call.
FAKED_CLOCK = re.compile(r"(?:sem\.)?faketime_(?:sem|shm)_(\d+)")


def forget_stale_faked_clocks():
    """Removes the faked clocks of processes that are gone."""
    try:
        names = os.listdir("/dev/shm")
    except OSError:
        return
    for name in names:
        match = FAKED_CLOCK.fullmatch(name)
        if not match:
            continue
        try:
            os.kill(int(match.group(1)), 0)
        except ProcessLookupError:
            try:
                os.unlink(os.path.join("/dev/shm", name))
            except OSError:
                pass
        except OSError:
            pass  # alive, someone else's


class Runner:
    def __init__(self, opts, fixture_dir):
        self.opts = opts
        self.fixture_dir = fixture_dir
        self.programs = dict(opts.program)

    def run(self, inv, strace_args, workdir, plain=False):
        """One run in its own folder; strace_args say what to trace and fail."""
        program = self.programs[inv.program]
        environment = []
        if inv.program == "holdreboot":
            environment = ["-E", "TZ=UTC", "-E", "LD_PRELOAD=" + self.opts.faketime,
                           "-E", "FAKETIME=+0 x50"]
        if plain:
            command = [program] + inv.args
        else:
            # Without address randomisation the break is where it was in the
            # clean run, so that a failed brk can answer as the kernel does.
            # holdreboot's children are the shell and the stand-in script,
            # not the program: only its own process is traced and failed.
            follow = [] if inv.program == "holdreboot" else ["-f", "--seccomp-bpf"]
            command = ["setarch", "-R", self.opts.strace, "-qqq"] + follow + environment + \
                strace_args + ["--", program] + inv.args
        if inv.image is not None:
            with open(os.path.join(workdir, "image.itb"), "wb") as f:
                f.write(inv.image)
        feeder = None
        if inv.program == "holdreboot":
            forget_stale_faked_clocks()
            feeder = self.start_hold(workdir, vanish="went away" in inv.name)
        stdin = subprocess.DEVNULL
        if inv.stdin and inv.stdin[0] == "file":
            stdin = open(os.path.join(self.fixture_dir, inv.stdin[1]), "rb")
        elif inv.stdin:
            stdin = self.filled_pipe(inv.stdin[1])
        try:
            process = subprocess.Popen(command, cwd=workdir, stdin=stdin, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, start_new_session=True)
        finally:
            if stdin is not subprocess.DEVNULL:
                stdin.close() if hasattr(stdin, "close") else os.close(stdin)
        try:
            out, err = process.communicate(timeout=inv.timeout)
            status = process.returncode
            status = f"signal {-status}" if status < 0 else status
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            status = "running" if inv.program == "holdreboot" else "timeout"
        # strace's own warnings share the program's standard error.
        err = b"".join(line for line in err.splitlines(keepends=True) if not re.match(rb"(\S*/)?strace: ", line))
        if feeder:
            feeder.kill()
            feeder.wait()
        image = None
        if inv.image is not None:
            with open(os.path.join(workdir, "image.itb"), "rb") as f:
                image = f.read()
        if inv.program == "holdreboot":
            # Press times are the clock's, which runs on between runs.
            out = re.sub(rb"(pressed|released) on -?\d+\n", rb"\1 on T\n", out)
        runs = 0
        if inv.program == "holdreboot" and os.path.exists(os.path.join(workdir, "runs")):
            with open(os.path.join(workdir, "runs")) as f:
                runs = len(f.readlines())
        return Result(status, out, err, image, runs)

    @staticmethod
    def filled_pipe(data):
        """A pipe holding all of the input and closed behind it, so that the
        reads, and with them the call counts, are the same in every run."""
        reader, writer = os.pipe()
        fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 1 << 20)
        os.write(writer, data)
        os.close(writer)
        return reader

    def start_hold(self, workdir, vanish):
        """Both buttons pressed, read, 20 faked seconds later one more record:
        the hold has passed and the stand-in script runs. The clock runs 50
        times fast (libfaketime), the records come from fifo_feeder. With
        vanish, the device first goes away (end of file) and comes back, so
        that the program pauses and opens it again."""
        os.mkfifo(os.path.join(workdir, "event0"))
        script = os.path.join(workdir, "reboot.cgi")
        with open(script, "w") as f:
            f.write('#!/bin/sh\necho ran >>"$(dirname "$0")/runs"\n')
        os.chmod(script, 0o755)
        records = [input_record(59, 1), input_record(106, 1)]
        actions = "o\nx\np 100\no\n" if vanish else ""
        actions += "".join(f"w {r.hex()}\n" for r in records) + "d\np 400\n" + \
            f"w {input_record(0, 0, 0).hex()}\n"
        with open(os.path.join(workdir, "actions"), "w") as f:
            f.write(actions)
        return subprocess.Popen([self.opts.fifo_feeder, os.path.join(workdir, "event0"),
                                 os.path.join(workdir, "clock"), os.path.join(workdir, "actions")],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# --- the clean run's calls --------------------------------------------------

CALL = re.compile(r"^(?:(\d+)\s+)?([a-z_0-9]+)\((.*)")
RETURNED = re.compile(r"\)\s+= (0x[0-9a-f]+|-?\d+)")


def read_trace(path):
    """The main process's calls, in order, from its first own act on."""
    calls = []
    main = None
    with open(path, errors="replace") as f:
        for line in f:
            match = CALL.match(line)
            if not match:
                continue
            pid, name, rest = match.groups()
            pid = pid or "only"
            main = main or pid
            if pid == main:
                returned = RETURNED.search(rest)
                calls.append((name, rest, returned.group(1) if returned else None))
    for start, (name, rest, _) in enumerate(calls):
        if name == "fcntl" and rest.startswith("0, F_GETFD"):
            return calls, start
    raise RuntimeError(f"no fcntl(0, F_GETFD) in {path}: not one of our programs?")


class Point:
    """One run with faults: what strace fails, and where in the clean run."""
    def __init__(self, inv, label, error, strace_args, position):
        self.inv = inv
        self.label = label          # e.g. read#3 or read#3+
        self.error = error
        self.strace_args = strace_args
        self.position = position    # index of the first failing call in the clean run


def plan(inv, calls, start):
    """Every fault point of one invocation."""
    points = []
    counts = collections.Counter(name for name, *_ in calls[:start])
    occurrences = collections.defaultdict(list)   # syscall -> [(N, position)]
    for position in range(start, len(calls)):
        name = calls[position][0]
        counts[name] += 1
        occurrences[name].append((counts[name], position))
    for syscalls, persistent, once_only in FAULTS:
        for syscall in syscalls:
            for number, position in occurrences.get(syscall, []):
                # Reads and writes name their descriptor: the image or a standard stream.
                fd = descriptor(calls[position])
                place = f"{syscall}@{fd}" if "read" in syscall or "write" in syscall else syscall
                for error in persistent + once_only:
                    if error == "EAGAIN" and fd not in (0, 1, 2):
                        continue
                    fault = "retval=0" if error == "short" else f"error={error}"
                    if syscall == "brk":
                        fault = f"retval={break_before(calls, position)}"
                    for when in [f"{number}", f"{number}+"] if error in persistent else [f"{number}"]:
                        args = ["-o", "/dev/null", "-e", f"trace={syscall}",
                                "-e", f"inject={syscall}:{fault}:when={when}"]
                        points.append(Point(inv, f"{place}#{when}", error, args, position))
    # All memory gone from one allocation on, as under a reached ulimit -v.
    seen = collections.Counter(name for name, *_ in calls[:start])
    for position in range(start, len(calls)):
        name = calls[position][0]
        if name in MEMORY:
            args = ["-o", "/dev/null", "-e", "trace=" + ",".join(MEMORY),
                    "-e", f"inject=brk:retval={break_before(calls, position)}:when={seen['brk'] + 1}+",
                    "-e", f"inject=mmap:error=ENOMEM:when={seen['mmap'] + 1}+"]
            points.append(Point(inv, f"memory#{seen['brk'] + 1}/{seen['mmap'] + 1}+", "ENOMEM",
                                args, position))
        seen[name] += 1
    return points


def descriptor(call):
    number = re.match(r"(\d+),", call[1])
    return int(number.group(1)) if number else None


def break_before(calls, position):
    """What a failing brk returns: the break as it stands (the kernel's brk
    never returns an error; the C library compares)."""
    return max(int(value, 0) for name, _, value in calls[:position] if name == "brk")


def first_write(calls, start):
    for position in range(start, len(calls)):
        fd = descriptor(calls[position])
        if calls[position][0] in WRITES and fd is not None and fd > 2:
            return position
    return len(calls)


# --- the invariants ---------------------------------------------------------

def check(point, result, runner, documented, messages, workdir):
    """The findings of one run: (rule, detail)."""
    inv, clean = point.inv, point.inv.clean
    program = inv.program
    findings = []
    if point.error in INTERRUPTS:
        if not result.same(clean):
            findings.append(("interrupt-changed-result", result.describe()))
        return findings
    if isinstance(result.status, str) and result.status != "running":
        findings.append(("signal-or-hang", result.describe()))
        return findings
    if program in READ_FAILURE:
        if not result.same(clean) and (result.status, result.out, result.err) != (READ_FAILURE[program], b"", b""):
            findings.append(("wrong-answer", result.describe()))
        return findings
    new_lines = [line for line in result.err.decode(errors="replace").splitlines()
                 if line.encode() + b"\n" not in clean.err]
    messages = messages.get(program, {})
    if None in messages:
        # holdreboot's lines may come at any time, and a debug line that
        # cannot go out at once may be lost; what counts is the script's run.
        if result.status == 0 and (not lossy_copy(result.out, clean.out) or result.runs != clean.runs):
            findings.append(("wrong-success", result.describe()))
        if result.status not in documented.get(program, set()):
            findings.append(("undocumented-status", result.describe()))
        if any(not re.fullmatch(messages[None], line) for line in new_lines):
            findings.append(("undocumented-message", result.describe()))
        return findings
    if result.status in SUCCESS[program]:
        if not result.same(clean):
            findings.append(("wrong-success", result.describe()))
        return findings
    if result.status not in documented.get(program, set()):
        findings.append(("undocumented-status", result.describe()))
    # A failing write may take the message with it.
    if not ("write" in point.label and not new_lines) and (
            len(new_lines) != 1 or result.status not in messages or
            not re.fullmatch(messages[result.status], new_lines[0])):
        findings.append(("undocumented-message", result.describe()))
    if inv.image is not None and result.image != inv.image:
        if point.position < inv.first_write:
            findings.append(("changed-before-first-write", result.describe()))
        elif result.image != clean.image:
            retry = runner.run(inv, [], workdir, plain=True)
            if retry.status in SUCCESS[program] and retry.image != clean.image:
                findings.append(("retry-wrong-success", "retry " + retry.describe()))
    return findings


def load_pending(path):
    patterns = []
    if path and os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    patterns.append(line)
    return patterns


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("strace", "dtc", "mkfs-jffs2", "faketime", "outcome-table", "programs", "fifo-feeder",
                 "scratch"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--program", action="append", default=[], required=True,
                        type=lambda text: tuple(text.split("=", 1)),
                        help="a program of programs.txt and the file to run as it: name=path")
    parser.add_argument("--pending", help="findings that known, pending mends remove (fnmatch patterns)")
    # Two more runs than cores; holdreboot's waiting runs twice as many again.
    # The processors this run may use (taskset, a cgroup's cpuset), as nproc
    # tells them, not all the machine has.
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)) + 2)
    parser.add_argument("--only", default="", help="programs to sweep, comma-separated (all by default)")
    parser.add_argument("--skip", default="", help="programs not to sweep, comma-separated")
    parser.add_argument("--no-memory", action="store_true", help="leave mmap and brk alone (sanitizer builds)")
    parser.add_argument("--memory-only", action="store_true",
                        help="only fail mmap and brk, but for the programs of --whole: what a sanitizer "
                             "build's sweep leaves to this one")
    parser.add_argument("--whole", default="", help="programs swept at every point even with --memory-only")
    parser.add_argument("--plan", action="store_true", help="only count the runs of each invocation")
    parser.add_argument("--show", type=int, default=3, help="findings printed per program and rule")
    opts = parser.parse_args()
    started = time.monotonic()
    # LeakSanitizer cannot run under a tracer.
    if "ASAN_OPTIONS" in os.environ:
        os.environ["ASAN_OPTIONS"] += ":detect_leaks=0"

    programs = read_programs(opts.programs)
    documented, messages = read_tables(opts.outcome_table)
    swept = {inv.program for inv in make_invocations(collections.defaultdict(bytes))}
    given = {name for name, _ in opts.program}
    unswept = [p for p in programs if p not in swept or p not in given or p not in documented or
               (p not in SUCCESS and p not in READ_FAILURE)]
    if unswept or not swept <= set(programs):
        print(f"every program of {opts.programs} needs its invocations and its SUCCESS or READ_FAILURE "
              f"here, its --program and its tables in outcome_table: not so for {', '.join(unswept or sorted(swept - set(programs)))}")
        return 1
    shutil.rmtree(opts.scratch, ignore_errors=True)
    os.makedirs(opts.scratch)
    fixture_dir = os.path.join(opts.scratch, "fixtures")
    os.makedirs(fixture_dir)
    fixtures = {}
    fixtures["dump"] = env_block(OLD_ENV, 1) + env_block(NEW_ENV, 2)
    with open(os.path.join(fixture_dir, "dump.bin"), "wb") as f:
        f.write(fixtures["dump"])
    for seed, (node, size) in enumerate(FIT_IMAGES, 1):
        with open(os.path.join(fixture_dir, node + ".bin"), "wb") as f:
            f.write(bytes((seed * 31 + i * 7 + (i >> 8)) & 0xFF for i in range(size)))
    # The strings block starts a 4 KiB block: there a buffered reader's first
    # read of a name is a read of its own, not one that a seek made.
    fixtures["fit"] = compile_dts(opts.dtc, fixture_dir, set())
    misalignment = struct.unpack(">I", fixtures["fit"][12:16])[0] % 4096
    node, size = FIT_IMAGES[-1]
    with open(os.path.join(fixture_dir, node + ".bin"), "r+b") as f:
        f.truncate(size - misalignment)
    fixtures["fit"] = compile_dts(opts.dtc, fixture_dir, set())
    assert struct.unpack(">I", fixtures["fit"][12:16])[0] % 4096 == 0
    fixtures["fit-0"] = compile_dts(opts.dtc, fixture_dir, {0})
    fixtures["fit-2"] = compile_dts(opts.dtc, fixture_dir, {2})
    fixtures["nand"] = nand_pages()
    fixtures["jffs2"] = jffs2_image(opts.mkfs_jffs2, fixture_dir)
    for name, key in (("nand.bin", "nand"), ("jffs2.bin", "jffs2")):
        with open(os.path.join(fixture_dir, name), "wb") as f:
            f.write(fixtures[key])

    runner = Runner(opts, fixture_dir)
    only = set(filter(None, opts.only.split(",")))
    whole = set(filter(None, opts.whole.split(",")))
    skip = set(filter(None, opts.skip.split(",")))
    invocations = [inv for inv in make_invocations(fixtures)
                   if (not only or inv.program in only) and inv.program not in skip]
    folders = iter(range(1 << 30))

    def fresh_folder():
        return tempfile.mkdtemp(dir=opts.scratch, prefix=f"run{next(folders)}-")

    # The clean runs, each checked against the fixture's own expectation.
    points = []
    for inv in invocations:
        trace = os.path.join(opts.scratch, "clean.trace")
        workdir = fresh_folder()
        if inv.needs_fixtures:
            for name in os.listdir(fixture_dir):
                os.symlink(os.path.join(fixture_dir, name), os.path.join(workdir, name))
        inv.clean = runner.run(inv, ["-o", trace], workdir)
        if not inv.expect(inv.clean):
            print(f"{inv.program} {inv.name}: the clean run is not what the fixture expects: "
                  f"{inv.clean.describe()}")
            return 1
        calls, start = read_trace(trace)
        inv.first_write = first_write(calls, start)
        shutil.rmtree(workdir)
        planned = plan(inv, calls, start)
        if opts.no_memory:
            planned = [p for p in planned if not re.match(MEMORY_POINT, p.label)]
        if opts.memory_only and inv.program not in whole:
            planned = [p for p in planned if re.match(MEMORY_POINT, p.label)]
        if opts.plan:
            print(f"{inv.program} {inv.name}: {len(planned)} runs; calls after the start: "
                  + " ".join(f"{n}:{c}" for n, c in collections.Counter(c[0] for c in calls[start:]).items()))
        points += planned
    if opts.plan:
        return 0

    def one(point):
        workdir = fresh_folder()
        if point.inv.needs_fixtures:
            for name in os.listdir(fixture_dir):
                os.symlink(os.path.join(fixture_dir, name), os.path.join(workdir, name))
        result = runner.run(point.inv, point.strace_args, workdir)
        findings = check(point, result, runner, documented, messages, workdir)
        shutil.rmtree(workdir)
        return point, result, findings

    pending = load_pending(opts.pending)
    pending_used = set()
    tally = collections.defaultdict(collections.Counter)
    places = collections.defaultdict(set)
    found = collections.defaultdict(list)
    # holdreboot's runs mostly wait for the feeder or their timeout: they get a
    # pool of their own beside the others, so that they overlap the busy runs
    # instead of coming last.
    waiting = [p for p in points if p.inv.program == "holdreboot"]
    busy = [p for p in points if p.inv.program != "holdreboot"]
    with concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs) as pool, \
            concurrent.futures.ThreadPoolExecutor(max_workers=2 * opts.jobs) as waiting_pool:
        done = itertools.chain(waiting_pool.map(one, waiting), pool.map(one, busy))
        for point, result, findings in done:
            program = point.inv.program
            tally[program][str(result.status)] += 1
            places[program].add((point.inv.name, point.label.rstrip("+")))
            for rule, detail in findings:
                key = f"{program} {point.inv.name} {point.label.split('#')[0]}:{point.error} {rule}"
                allowed = [p for p in pending if fnmatch.fnmatchcase(key, p)]
                pending_used.update(allowed)
                found[program].append((bool(allowed), rule, point, detail))

    failed = False
    for program in programs:
        if program not in tally:
            continue
        outcomes = ", ".join(f"{status}: {count}" for status, count in
                             sorted(tally[program].items(), key=lambda item: (len(item[0]), item[0])))
        new = sum(1 for allowed, *_ in found[program] if not allowed)
        known = len(found[program]) - new
        print(f"{program}: {len(places[program])} injection points, {sum(tally[program].values())} runs; "
              f"by status {outcomes}; findings {new}" + (f" (and {known} pending mends)" if known else ""))
        failed = failed or new > 0
    for program, items in found.items():
        shown = collections.Counter()
        for allowed, rule, point, detail in items:
            key = (allowed, rule, point.inv.name)
            shown[key] += 1
            if shown[key] <= opts.show:
                mark = "pending" if allowed else "FINDING"
                print(f"  {mark} {program} {point.inv.name} {point.label}:{point.error} {rule}: {detail}")
        for (allowed, rule, name), count in shown.items():
            if count > opts.show:
                print(f"  ... {count - opts.show} more {'pending' if allowed else 'FINDING'} "
                      f"{program} {name} {rule}")
    for pattern in pending:
        memory = re.search(r" (mmap|brk|memory)[@:]", pattern)
        skipped = (opts.no_memory and memory) or \
            (opts.memory_only and not memory and pattern.split()[0] not in whole)
        if pattern not in pending_used and pattern.split()[0] in tally and not skipped:
            print(f"  pending entry no longer seen (delete it): {pattern}")
    forget_stale_faked_clocks()  # those of the runs killed at their timeout
    print(f"sweep took {time.monotonic() - started:.0f} s with {opts.jobs} workers "
          f"({2 * opts.jobs} for holdreboot)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
