#!/usr/bin/env python3
"""Runs one command and compares its standard output, whole, with the lines
given, each followed by the line end given; standard error must be empty and
the exit status 0.

  check_output.py [--line-end lf|crlf] --expect LINE [--expect LINE...] -- COMMAND...
"""
import argparse
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--line-end", choices=("lf", "crlf"), default="lf")
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command")
    end = "\r\n" if options.line_end == "crlf" else "\n"
    want = "".join(line + end for line in options.expect)
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120)
    out = done.stdout.decode("latin-1")
    err = done.stderr.decode("latin-1")
    problems = []
    if out != want:
        problems.append("standard output %r, expected %r" % (out, want))
    if err:
        problems.append("standard error %r, expected nothing" % err)
    if done.returncode != 0:
        problems.append("exit status %d, expected 0" % done.returncode)
    for problem in problems:
        print(problem)
    if not problems:
        print("ok: %r" % want)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
