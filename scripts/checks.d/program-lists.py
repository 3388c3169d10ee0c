#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
"""Every list of the programs that is kept by hand names the programs of a
build's programs.txt, no more and no fewer, so that a new program cannot
ship without its sweep, its lab scenario or its line in the package's
description. The lists read from programs.txt itself (tidy.sh, the fault
sweep's CMake, the lab's staging, the packaging) need no check.

README.md's table of the programs is held to programs.txt row by row: each
program's summary is its page's .Nd line, word for word, and its reference
is that page; its list of installed programs names the same programs.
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


def readme_rows():
    """README.md's table rows: "| `name` | summary | [`man/page`](man/page) |"."""
    return re.findall(r"^\| `([\w-]+)` \| ([^|]+?) \| \[`([^`]+)`\]\(([^)]+)\) \|$", read("README.md"), re.M)


def readme_programs():
    return {row[0] for row in readme_rows()}


def readme_installed():
    """The install table's programs: "| `bin/a`, `bin/b` | the programs |"."""
    match = re.search(r"^\| ((?:`bin/[\w-]+`(?:, )?)+) \| the programs \|$", read("README.md"), re.M)
    return set(re.findall(r"`bin/([\w-]+)`", match.group(1))) if match else set()


def page_summary(page):
    for line in read(page).splitlines():
        if line.startswith(".Nd "):
            return line[len(".Nd "):]
    return None


def check_readme_rows(listed):
    """Each README row's summary and reference against its program's page."""
    pages = {fields[0]: os.path.join("man", os.path.basename(fields[1])[:-len(".gz")]) for fields in listed}
    failed = False
    for program, summary, shown, target in readme_rows():
        page = pages.get(program)
        if page is None:
            continue  # named by the set comparison
        wanted = page_summary(page)
        if summary != wanted:
            print(f"README.md: {program}'s summary is \"{summary}\", its page's .Nd line \"{wanted}\"")
            failed = True
        if shown != page or target != page:
            print(f"README.md: {program}'s reference is [{shown}]({target}), its page {page}")
            failed = True
    return failed


COPIES = [
    ("tests/faults/sweep.py, its invocations", sweep_invocations),
    ("tests/lab/guest/run-all.sh, its scenarios", lab_scenarios),
    ("packaging/copyright, its Comment", copyright_names),
    ("README.md, its table of the programs", readme_programs),
    ("README.md, its installed programs", readme_installed),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True, help="a build's programs.txt")
    opts = parser.parse_args()
    with open(opts.programs) as f:
        listed = [line.split() for line in f if line.strip() and not line.startswith("#")]
    programs = {fields[0] for fields in listed}
    failed = check_readme_rows(listed)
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
