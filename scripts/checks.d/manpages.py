#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
"""The manual pages in man/: clean under `mandoc -Tlint`, and each page's
EXIT STATUS and DIAGNOSTICS hold exactly the statuses and messages of its
program's own tables, as the test program outcome_table prints them: a
status or message the code has and the page lacks fails, and so does one the
page lists and the code does not have.

EXIT STATUS is read from the tags of its list (".It 8, 9, 11, 12"; a tag
that is no number, such as holdreboot's "none", is prose); DIAGNOSTICS from
its literal blocks, a message a line, and its ".It Li" tags.

Every page says the same of how the program is linked and what a static
build gives up: its paragraph from "needs no shared library" to "a fixed
address." is word for word the same in each.

README.md names a few statuses in its prose ("`fitslim` refuses (status
28)"): each must be one its program gives.
"""

import argparse
import collections
import os
import re
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def code_facts(table_program):
    """{program: (statuses, messages)} from outcome_table's lines."""
    lines = subprocess.run([table_program], check=True, capture_output=True, text=True).stdout
    facts = collections.defaultdict(lambda: (set(), set()))
    for line in lines.splitlines():
        program, status, message = line.split("\t")
        if status != "-":
            facts[program][0].add(status)
        if message:
            facts[program][1].add(message)
    return facts


def unescape(text):
    text = text.replace("\\e", "\0").replace("\\&", "").replace("\\-", "-").replace("\\(aq", "'")
    return text.replace("\0", "\\")


def section(page_lines, name):
    inside = False
    for line in page_lines:
        if line.startswith(".Sh "):
            inside = line == ".Sh " + name
        elif inside:
            yield line


def page_facts(path):
    with open(path) as f:
        page_lines = f.read().splitlines()
    statuses = set()
    for line in section(page_lines, "EXIT STATUS"):
        if line.startswith(".It "):
            statuses.update(tag for tag in re.split(r",\s*", line[4:].strip()) if tag.isdigit())
    messages = set()
    literal = False
    for line in section(page_lines, "DIAGNOSTICS"):
        if line.startswith(".Bd ") and "-literal" in line:
            literal = True
        elif line.startswith(".Ed"):
            literal = False
        elif literal and not line.startswith("."):
            messages.add(unescape(line))
        elif line.startswith(".It Li "):
            messages.add(unescape(line[len(".It Li "):]))
    return statuses, messages


def linking_paragraph(path):
    """The lines of the page's paragraph on linking, as one text."""
    with open(path) as f:
        text = f.read()
    match = re.search(r"^needs no shared library.*?a fixed address\.$", text, re.M | re.S)
    return match.group(0) if match else None


def readme_statuses(programs):
    """(program, status) for each status README.md's prose names: in a
    sentence that names programs in backticks, a number after "status",
    "statuses", "status of" or "with" is said of the program named last
    before it, or else of the sentence's first."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = re.sub(r"\s+", " ", f.read())
    said = []
    for sentence in re.split(r"(?<=\.) ", text):
        named = [(m.start(), m.group(1)) for m in re.finditer(r"`([\w-]+)`", sentence)
                 if m.group(1) in programs]
        if not named:
            continue
        for number in re.finditer(r"\b(?:status(?:es)?(?: of)?|with) \(?(\d+)\b(?![-\w])", sentence):
            before = [program for at, program in named if at < number.start()]
            said.append((before[-1] if before else named[0][1], number.group(1)))
    return said


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mandoc", required=True)
    parser.add_argument("--outcome-table", required=True, help="the outcome_table test program")
    parser.add_argument("--programs", required=True, help="a build's programs.txt")
    opts = parser.parse_args()

    failed = False
    facts = code_facts(opts.outcome_table)
    with open(opts.programs) as f:
        listed = [line.split() for line in f if line.strip() and not line.startswith("#")]
    for program in sorted(set(facts) - {fields[0] for fields in listed}):
        print(f"outcome_table: {program} is not in {opts.programs}")
        failed = True
    for fields in listed:
        program, page = fields[0], os.path.join(ROOT, "man", os.path.basename(fields[1])[:-len(".gz")])
        name = os.path.relpath(page, ROOT)
        if subprocess.run([opts.mandoc, "-Tlint", page]).returncode != 0:
            print(f"{name}: mandoc -Tlint reports the lines above")
            failed = True
        if program not in facts:
            print(f"{name}: outcome_table prints nothing for {program}")
            failed = True
            continue
        code_statuses, code_messages = facts[program]
        statuses, messages = page_facts(page)
        problems = [f"EXIT STATUS lacks {s}" for s in sorted(code_statuses - statuses, key=int)] + \
                   [f"EXIT STATUS lists {s}, which the code does not have"
                    for s in sorted(statuses - code_statuses, key=int)] + \
                   [f"DIAGNOSTICS lacks \"{m}\"" for m in sorted(code_messages - messages)] + \
                   [f"DIAGNOSTICS lists \"{m}\", which the code does not have"
                    for m in sorted(messages - code_messages)]
        for problem in problems:
            print(f"{name}: {problem}")
        failed = failed or bool(problems)
        if not problems:
            print(f"{name}: exit statuses {', '.join(sorted(code_statuses, key=int))} "
                  f"and {len(code_messages)} messages as in the code")
    paragraphs = {}
    for fields in listed:
        page = os.path.join("man", os.path.basename(fields[1])[:-len(".gz")])
        paragraphs.setdefault(linking_paragraph(os.path.join(ROOT, page)), []).append(page)
    if len(paragraphs) != 1 or None in paragraphs:
        for paragraph, pages in paragraphs.items():
            said = "has no paragraph on linking" if paragraph is None else f"say {paragraph!r}"
            print(f"{', '.join(pages)}: {said}")
        print("the pages' paragraphs on linking differ")
        failed = True
    for program, status in readme_statuses(set(facts)):
        if status in facts[program][0]:
            print(f"README.md: {program} {status}, as in the code")
        else:
            print(f"README.md: names status {status} of {program}, which the code does not have")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
