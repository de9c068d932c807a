#!/usr/bin/env python3
"""Runs every command-line case with standard output and standard error in one
file, as an examiner's `> listing.txt 2>&1` does, and checks that the lines
mix in the order they were made: the same bytes and status on all the
processors this process has as on one alone (where every line is written as
it is made), and, for a long listing with a damaged record every fiftieth,
each report in its record's place among the entry lines, over many of the
writer's batches.

  check_stream_order.py --program P --fixtures DIR
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_cases  # noqa: E402
import run_cli_tests  # noqa: E402

TIMEOUT = 60
LONG_DAMAGED = cli_cases.Case("long listing with damaged records", ["-cac"], profile={"cache": "long-damaged.dat"})


def combined(case, leg, fixtures, processors):
    """(bytes of both streams in one file, status), run on the given processors."""
    with run_cli_tests.prepared(case, leg, fixtures) as (env, _, cwd):
        path = os.path.join(cwd, "..", "both.txt")
        with open(path, "wb") as both:
            done = subprocess.run(leg.command(case.args), cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=both,
                                  stderr=subprocess.STDOUT, timeout=TIMEOUT,
                                  preexec_fn=lambda: os.sched_setaffinity(0, processors))
        with open(path, "rb") as both:
            # Each run has a folder of its own, named in some lines.
            return both.read().replace(os.fsencode(os.path.dirname(cwd)), b"{work}"), done.returncode


def long_damaged_order(text):
    """Problems with the long listing's lines: record i's entry, or its report
    for every fiftieth from the eighth, in record order."""
    lines = text.decode("latin-1").split("\n")
    want = []
    for i in range(700):
        if i % 50 == 7:
            # Its number counts the blocks the walk stepped over before it.
            want.append("Error while processing record ")
        else:
            want.append("01/02/2026 03:04:05,  http://long.example/%d/" % i)
    got = [line for line in lines if line.startswith(("Error while processing record", "01/02/2026"))]
    problems = []
    if len(got) != len(want):
        problems.append("%d entry and report lines, expected %d" % (len(got), len(want)))
    for number, (line, start) in enumerate(zip(got, want)):
        if not line.startswith(start):
            problems.append("line %d is %r..., expected %r..." % (number, line[:60], start))
            break
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--fixtures", required=True)
    options = parser.parse_args()
    leg = run_cli_tests.PosixLeg(options.program)
    every = os.sched_getaffinity(0)
    if len(every) < 2:
        print("skipped: one processor, where every line is written as it is made")
        return 0
    one = {min(every)}
    problems = []
    cases = [case for case in cli_cases.CASES if "posix" not in case.skip_on] + [LONG_DAMAGED]
    for case in cases:
        many = combined(case, leg, options.fixtures, every)
        alone = combined(case, leg, options.fixtures, one)
        if many != alone:
            problems.append("%s: %d bytes, status %d on %d processors; %d bytes, status %d on one" %
                            (case.name, len(many[0]), many[1], len(every), len(alone[0]), alone[1]))
    for problem in long_damaged_order(combined(LONG_DAMAGED, leg, options.fixtures, every)[0]):
        problems.append("%s: %s" % (LONG_DAMAGED.name, problem))
    for problem in problems:
        print(problem)
    if not problems:
        print("ok: %d cases, both streams in one file, in the order they were made" % len(cases))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
