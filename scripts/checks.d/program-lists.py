#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
"""Every list of the programs that is kept by hand names the programs of a
build's programs.txt, no more and no fewer, so that a new program cannot
ship without its sweep, its lab scenario or its line in the package's
description. The lists read from programs.txt itself (tidy.sh, the fault
sweep's CMake, the lab's staging, the packaging) need no check.
"""

import argparse
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def read(path):
    with open(os.path.join(ROOT, path)) as f:
        return f.read()


def sweep_invocations():
    """The programs the fault sweep has runs for: Invocation("<program>", ...)."""
    return set(re.findall(r'Invocation\("([\w-]+)"', read("tests/faults/sweep.py")))


def lab_scenarios():
    """The scenarios run-all.sh loads: `for scenario in a b c; do`."""
    match = re.search(r"^for scenario in ([^;]+); do", read("tests/lab/guest/run-all.sh"), re.M)
    return set(match.group(1).split()) if match else set()


def copyright_names():
    """The package's description: "...update scripts:\n a, b, c and d."."""
    comment = re.search(r"^Comment: (.*?)\n(?=\S|\n)", read("packaging/copyright"), re.M | re.S)
    match = re.search(r":\s+((?:[\w-]+, )*[\w-]+ and [\w-]+)\.", comment.group(1)) if comment else None
    return set(re.split(r", | and ", match.group(1))) if match else set()


COPIES = [
    ("tests/faults/sweep.py, its invocations", sweep_invocations),
    ("tests/lab/guest/run-all.sh, its scenarios", lab_scenarios),
    ("packaging/copyright, its Comment", copyright_names),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True, help="a build's programs.txt")
    opts = parser.parse_args()
    with open(opts.programs) as f:
        programs = {line.split()[0] for line in f if line.strip() and not line.startswith("#")}
    failed = False
    for name, listed in COPIES:
        names = listed()
        for program in sorted(programs - names):
            print(f"{name}: lacks {program}")
        for program in sorted(names - programs):
            print(f"{name}: lists {program}, which is not in {opts.programs}")
        if names == programs:
            print(f"{name}: {', '.join(sorted(names))}")
        failed = failed or names != programs
    # Each lab scenario is a script of its own.
    for program in sorted(programs):
        if not os.path.isfile(os.path.join(ROOT, "tests/lab/guest", program + ".sh")):
            print(f"tests/lab/guest/{program}.sh: missing")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
