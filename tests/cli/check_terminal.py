#!/usr/bin/env python3
"""Runs the program with standard output and standard error on terminals
(two pseudo-terminals in raw mode, so the bytes arrive as written) and checks
that control bytes from the index file and from the path are written as
\\xNN escapes, each line's own newline untouched.

  check_terminal.py --program build/brindlewick --fixtures DIR
"""
import argparse
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import tty

COOKIES = "AppData/Roaming/Microsoft/Windows/Cookies"
CACHE = "AppData/Local/Microsoft/Windows/Temporary Internet Files"


def escaped(text):
    return "".join("\\x%02x" % ord(c) if ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--fixtures", required=True)
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="bwtty.")
    try:
        # The profile's own name holds an escape, so the stderr line has one.
        profile = os.path.join(work, "pro\x1b[2Jfile")
        os.makedirs(os.path.join(profile, COOKIES))
        os.makedirs(os.path.join(profile, CACHE))  # a cache folder without an index file
        shutil.copyfile(os.path.join(options.fixtures, "control-bytes.dat"),
                        os.path.join(profile, COOKIES, "index.dat"))
        env = dict(os.environ, USERPROFILE=profile, TZ="UTC")

        masters, slaves = [], []
        for _ in range(2):
            master, slave = pty.openpty()
            tty.setraw(slave)
            masters.append(master)
            slaves.append(slave)
        child = subprocess.Popen([os.path.abspath(options.program), "-coo", "-cac"], env=env,
                                 stdin=subprocess.DEVNULL, stdout=slaves[0], stderr=slaves[1])
        for slave in slaves:
            os.close(slave)
        received = {masters[0]: b"", masters[1]: b""}
        open_masters = list(masters)
        while open_masters:
            ready, _, _ = select.select(open_masters, [], [], 30)
            if not ready:
                child.kill()
                print("no output and no end within 30 s")
                return 1
            for master in ready:
                try:
                    data = os.read(master, 65536)
                except OSError:  # the terminal's other side is closed
                    data = b""
                if data:
                    received[master] += data
                else:
                    open_masters.remove(master)
        status = child.wait(timeout=30)
        out = received[masters[0]].decode("latin-1")
        err = received[masters[1]].decode("latin-1")

        entry = ("01/02/2026 03:04:05,  http://evil.example/\\x1b]0;owned\\x07/\\x0aforged\\x7f, "
                 "file= .\\a\\x09b[1].txt")
        want_out = entry + "\n" + "\n\n" + "\n\n"
        want_err = "Unable to examine the file %s/Content.ie5/index.dat\n" % escaped(os.path.join(profile, CACHE))
        problems = []
        if out != want_out:
            problems.append("standard output %r, expected %r" % (out, want_out))
        if err != want_err:
            problems.append("standard error %r, expected %r" % (err, want_err))
        if status != 1:
            problems.append("exit status %d, expected 1" % status)
        for problem in problems:
            print(problem)
        if not problems:
            print("ok: control bytes escaped on both terminals")
        return 1 if problems else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
