#!/usr/bin/env python3
"""Runs the program with a standard output that cannot be written and checks
that it says so in one line on standard error and ends with status 1:
/dev/full, a closed standard output, a pipe without a reader while SIGPIPE is
ignored, and a full disk (a 1 MiB tmpfs; skipped, with the reason, where it
cannot be mounted). With SIGPIPE at its default the program dies of it, as
any filter does.

  check_write_errors.py --program P --fixtures DIR [--wine] [--only full-disk|streams]
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_cases  # noqa: E402
import run_cli_tests  # noqa: E402

TIMEOUT = 60


def message(error):
    return "Error: cannot write the listing: %s." % error


class Runner:
    def __init__(self, leg, fixtures, work):
        self.leg = leg
        self.fixtures = fixtures
        self.work = work

    def run(self, case, stdout, preexec=None):
        """Runs the case with the given standard output; returns (stderr text, status)."""
        case_work = tempfile.mkdtemp(dir=self.work)
        env, _ = self.leg.prepare(case, case_work, self.fixtures)
        done = subprocess.run(self.leg.command(case.args), env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                              stderr=subprocess.PIPE, preexec_fn=preexec, timeout=TIMEOUT)
        err = done.stderr.decode("latin-1").replace(self.leg.line_end, "\n")
        return err, done.returncode


def check(problems, name, got, want):
    if got != want:
        problems.append("%s: got %r, expected %r" % (name, got, want))


def without_reader():
    """A pipe whose reading end is already closed: its writing end."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


def stream_cases(runner, problems, native):
    cookies = cli_cases.Case("cookies", ["-coo"], profile={"cookies": "sample-cookies.dat"})
    with open("/dev/full", "wb") as full:
        got = runner.run(cookies, full)
    check(problems, "/dev/full", got, (message("No space left on device") + "\n", 1))

    def close_stdout():
        os.close(1)
    got = runner.run(cookies, None, preexec=close_stdout)
    check(problems, "closed standard output", got, (message("Bad file descriptor") + "\n", 1))

    def ignore_sigpipe():
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    write_end = without_reader()
    try:
        got = runner.run(cookies, write_end, preexec=ignore_sigpipe)
    finally:
        os.close(write_end)
    check(problems, "no reader, SIGPIPE ignored", got, (message("Broken pipe") + "\n", 1))

    if native:  # Windows has no SIGPIPE
        def default_sigpipe():
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        write_end = without_reader()
        try:
            got = runner.run(cookies, write_end, preexec=default_sigpipe)
        finally:
            os.close(write_end)
        check(problems, "no reader, SIGPIPE at its default", got, ("", -signal.SIGPIPE))


def full_disk_case(runner, problems):
    disk = os.path.join(runner.work, "disk")
    os.makedirs(disk)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if mounted.returncode != 0:
        print("skipped: cannot mount a 1 MiB tmpfs (%s)" % mounted.stdout.strip().splitlines()[-1:])
        return False
    try:
        case = cli_cases.Case("long cache", ["-cac"], profile={"cache": "long-listing.dat"})
        whole = os.path.join(runner.work, "whole.txt")
        with open(whole, "wb") as out:
            got = runner.run(case, out)
        check(problems, "the whole listing to a file", got, ("", 0))
        with open(whole, "rb") as out:
            listing = out.read()
        if len(listing) <= 1 << 20:
            problems.append("the listing is %d bytes, no more than the disk holds" % len(listing))
        part = os.path.join(disk, "listing.txt")
        with open(part, "wb") as out:
            got = runner.run(case, out)
        check(problems, "a full disk", got, (message("No space left on device") + "\n", 1))
        with open(part, "rb") as out:
            written = out.read()
        if not written or not listing.startswith(written):
            problems.append("the %d bytes on the full disk are not the start of the listing" % len(written))
        os.remove(part)
        reports_until_full(runner, problems, part)
        return True
    finally:
        subprocess.run(["umount", disk])


def reports_until_full(runner, problems, part):
    """A listing with a damaged record every fiftieth, to a disk that fills:
    the reports on standard error are those of the records before the line
    whose write failed, and none after it, as when each line is written as
    it is made."""
    case = cli_cases.Case("long damaged cache", ["-cac"], profile={"cache": "long-damaged.dat"})
    with open(part, "wb") as out:
        err, status = runner.run(case, out)
    with open(part, "rb") as out:
        written = out.read().decode("latin-1").replace(runner.leg.line_end, "\n")
    # The entry lines are those of records 0, 1, ... except the damaged ones;
    # the first one not whole on the disk is the one whose write failed.
    whole = [line for line in written.split("\n")[:-1] if "http://long.example/" in line]
    failed_at = int(whole[-1].split("http://long.example/")[1].split("/")[0]) + 1 if whole else 0
    while failed_at % 50 == 7:
        failed_at += 1
    before = sum(1 for i in range(failed_at) if i % 50 == 7)
    lines = err.split("\n")
    reports = [line for line in lines if line.startswith("Error while processing record ")]
    check(problems, "reports before the full disk", len(reports), before)
    check(problems, "the full disk after the reports", (lines[-2:], status), ([message("No space left on device"), ""], 1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--only", choices=("streams", "full-disk"))
    options = parser.parse_args()
    if options.wine:
        import wine_leg
        leg = wine_leg.WineLeg(options.program)
    else:
        leg = run_cli_tests.PosixLeg(options.program)

    work = tempfile.mkdtemp(prefix="bwwrite.")
    problems = []
    try:
        runner = Runner(leg, options.fixtures, work)
        if options.only != "full-disk":
            stream_cases(runner, problems, not options.wine)
        if options.only != "streams":
            if not full_disk_case(runner, problems) and options.only == "full-disk":
                return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print(problem)
    if not problems:
        print("ok: every failed write reported, status 1")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
