#!/usr/bin/env python3
"""Runs the table of command-line cases (cli_cases.py) against the program.

Each case names its arguments, its environment, the index files that the
user's profile (or the current directory) holds, and the exact standard
output, standard error and exit status expected.

  run_cli_tests.py --program build/brindlewick --fixtures DIR [--wine]

DIR holds the files that bw-make-fixtures writes ("files" set). With --wine
the program is a Windows build run under Wine, and the files go into the Wine
user's own shell folders.
"""
import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_cases  # noqa: E402

# Seconds one case may take; a program that hangs (on a FIFO, say) fails it.
CASE_TIMEOUT = 30

# Store folders inside a POSIX profile (a Windows 7 layout).
POSIX_STORES = {
    "cache": "AppData/Local/Microsoft/Windows/Temporary Internet Files",
    "cookies": "AppData/Roaming/Microsoft/Windows/Cookies",
    "history": "AppData/Local/Microsoft/Windows/History",
}
POSIX_INDEX = {
    "cache": "Content.IE5/index.dat",
    "cookies": "index.dat",
    "history": "History.IE5/index.dat",
}


class PosixLeg:
    name = "posix"
    separator = "/"
    line_end = "\n"

    def __init__(self, program):
        self.program = os.path.abspath(program)

    def prepare(self, case, work, fixtures):
        profile = os.path.join(work, "profile")
        if case.cache_folder_length:
            profile = padded_profile(profile, case.cache_folder_length - 1 - len(POSIX_STORES["cache"]))
        os.makedirs(profile)
        for store, fixture in case.profile.items():
            place(os.path.join(profile, POSIX_STORES[store], POSIX_INDEX[store]), fixture, fixtures)
        for store, relative, fixture in case.store_files:
            place(os.path.join(profile, POSIX_STORES[store], relative), fixture, fixtures)
        env = dict(os.environ)
        env.pop("USERPROFILE", None)
        env["TZ"] = "UTC"
        if case.has_profile:
            env["USERPROFILE"] = profile
        for key, value in case.env.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value.replace("{profile}", profile)
        # A store's folder exists only where the case puts its index file.
        folders = {store: (profile + "/" + POSIX_STORES[store]) if case.has_profile and store in case.profile
                   else "" for store in POSIX_STORES}
        return env, folders

    def command(self, args):
        return [self.program] + args


def padded_profile(path, length):
    """The path made exactly `length` characters long by folders below it."""
    if length < len(path) + 2:
        raise SystemExit("a profile of %d characters is too short for %s" % (length, path))
    while len(path) < length:
        room = length - len(path)
        path += "x" if room == 1 else "/" + "x" * min(200, room - 1)
    return path


def place(target, fixture, fixtures):
    """Puts a fixture file, a FIFO or a folder at the target path."""
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if fixture == cli_cases.FIFO:
        os.mkfifo(target)
    elif fixture == cli_cases.FOLDER:
        os.makedirs(target)
    else:
        shutil.copyfile(os.path.join(fixtures, fixture), target)


def expand(text, leg, folders):
    for store, folder in folders.items():
        text = text.replace("{%s}" % store, folder)
    return text.replace("{sep}", leg.separator)


@contextlib.contextmanager
def prepared(case, leg, fixtures):
    """(env, folders, cwd) of a case, its files in place; all removed after."""
    work = tempfile.mkdtemp(prefix="bwcli.")
    try:
        env, folders = leg.prepare(case, work, fixtures)
        cwd = os.path.join(work, "cwd")
        os.makedirs(cwd)
        for relative, fixture in case.cwd_files.items():
            target = os.path.join(cwd, relative.replace("{sep}", os.sep))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(os.path.join(fixtures, fixture), target)
        yield env, folders, cwd
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_case(case, leg, fixtures):
    with prepared(case, leg, fixtures) as (env, folders, cwd):
        try:
            done = subprocess.run(leg.command(case.args), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=CASE_TIMEOUT)
        except subprocess.TimeoutExpired:
            return ["no end within %d s" % CASE_TIMEOUT]
        out = done.stdout.decode("latin-1")
        err = done.stderr.decode("latin-1")
        problems = []
        if leg.line_end != "\n":
            if out.replace(leg.line_end, "").count("\n") or err.replace(leg.line_end, "").count("\n"):
                problems.append("a line end other than %r" % leg.line_end)
            out = out.replace(leg.line_end, "\n")
            err = err.replace(leg.line_end, "\n")
        want_out = "".join(expand(line, leg, folders) + "\n" for line in case.out)
        want_err = "".join(expand(line, leg, folders) + "\n" for line in case.err)
        status = done.returncode & 0xFF
        if out != want_out:
            problems.append(diff("standard output", want_out, out))
        if err != want_err:
            problems.append(diff("standard error", want_err, err))
        if status != case.status & 0xFF:
            problems.append("exit status %d, expected %d" % (status, case.status & 0xFF))
        return problems


def diff(what, want, got):
    import difflib
    lines = difflib.unified_diff(want.splitlines(), got.splitlines(), "expected", "actual", lineterm="")
    return "%s differs:\n    %s" % (what, "\n    ".join(lines))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--only", help="run only the cases whose name contains this text")
    options = parser.parse_args()

    if options.wine:
        import wine_leg
        leg = wine_leg.WineLeg(options.program)
    else:
        leg = PosixLeg(options.program)

    passed = failed = 0
    for case in cli_cases.CASES:
        if options.only and options.only not in case.name:
            continue
        if leg.name in case.skip_on:
            continue
        problems = run_case(case, leg, options.fixtures)
        if problems:
            failed += 1
            print("FAIL %s [%s]: %s" % (case.name, " ".join(case.args), "\n  ".join(problems)))
        else:
            passed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
