#!/usr/bin/env python3
"""On a build without the disk-image library, --image and --carve each give one
line saying they are not available, nothing on standard output, and exit 2.

  check_unavailable.py -- COMMAND...   (the export program, with any emulator before it)
"""
import subprocess
import sys


def main():
    command = sys.argv[2:] if sys.argv[1:2] == ["--"] else sys.argv[1:]
    problems = []
    for arguments in (["--image", "disk.E01"], ["--carve", "pagefile.sys"], ["--image", "disk.E01", "--carve"]):
        done = subprocess.run(command + arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        lines = [line for line in done.stderr.decode("latin-1").splitlines() if line.strip()]
        if done.returncode != 2 or done.stdout or len(lines) != 1 or "not available" not in lines[0]:
            problems.append("%s: exit %d, output %r, errors %r" % (" ".join(arguments), done.returncode,
                                                                 done.stdout[:100], lines))
    for problem in problems:
        print(problem)
    if not problems:
        print("ok: --image and --carve refused with one line and exit 2")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
