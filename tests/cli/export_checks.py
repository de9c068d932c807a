#!/usr/bin/env python3
"""Command-line checks of brindlewick-export: a table of cases (arguments, the
files they name, the expected exit status and what standard output and error
must hold), then the checks on the real samples: the deleted records of
history-ie5-index.dat, JSON lines that parse, and mactime accepting the body file.

  python3 tests/cli/export_checks.py --program build/brindlewick-export [--samples DIR] [--wine]

With --wine the program is the Windows build, run under Wine (paths are given
as Z: paths). Exits 1 with every failure listed.
"""

import argparse
import csv
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
HISTORY_DELETED = {25600, 29312}


class Runner:
    def __init__(self, program, wine):
        self.program, self.wine = os.path.abspath(program), wine

    def path(self, unix):
        return "Z:" + os.path.abspath(unix).replace("/", "\\") if self.wine else unix

    def run(self, args, cwd=None):
        command = (["wine", self.program] if self.wine else [self.program]) + args
        env = dict(os.environ, WINEDEBUG="-all")
        done = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def csv_rows(data):
    return list(csv.DictReader(io.StringIO(data.decode("utf-8"), newline="")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--samples", default=os.path.normpath(os.path.join(REPO, "..", "shared", "samples", "real")))
    parser.add_argument("--wine", action="store_true")
    options = parser.parse_args()
    runner = Runner(options.program, options.wine)
    failures = []

    def expect(name, condition, detail=""):
        if not condition:
            failures.append("%s%s" % (name, (": " + detail) if detail else ""))

    work = tempfile.mkdtemp(prefix="bw-export-cli-")
    try:
        # A folder to search: one index file in a store folder, one named
        # index.dat that is no index file, other files, and a link back to
        # the top (a loop the search must not follow).
        tree = os.path.join(work, "tree")
        store = os.path.join(tree, "Users", "dana", "AppData", "Local", "Microsoft", "Windows", "History",
                             "History.IE5")
        os.makedirs(store)
        profile_history = os.path.join(REPO, "samples", "profile", "AppData", "Local", "Microsoft", "Windows",
                                       "History", "History.IE5", "index.dat")
        shutil.copy(profile_history, os.path.join(store, "index.dat"))
        os.makedirs(os.path.join(tree, "other"))
        with open(os.path.join(tree, "other", "notes.txt"), "wb") as f:
            f.write(b"Client UrlCache MMF Ver 5.2\0")
        if not options.wine:
            os.symlink(tree, os.path.join(tree, "other", "loop"))
        # A file that claims by its name to be an index file and is not one:
        # found by a search, it is reported, never passed over.
        claimed = os.path.join(work, "claimed")
        os.makedirs(claimed)
        shutil.copy(profile_history, os.path.join(claimed, "index.dat"))
        not_index = os.path.join(claimed, "INDEX.DAT" if not options.wine else "Other-INDEX.DAT")
        with open(not_index, "wb") as f:
            f.write(b"not an index file\n")
        named_other = os.path.join(work, "notes.bin")
        with open(named_other, "wb") as f:
            f.write(b"not an index file\n")
        out_file = os.path.join(work, "out.csv")

        cases = [
            # name, arguments, status, stdout must hold, stderr must hold
            ("no path is a usage error", [], 2, None, "name index files, folders or --image FILE"),
            ("unknown format", ["--format", "xml", runner.path(tree)], 2, None, "xml"),
            ("bad zone", ["--zone", "+25:00", runner.path(tree)], 2, None, "--zone"),
            ("--raw with jsonl", ["--raw", "--format", "jsonl", runner.path(tree)], 2, None, "--raw"),
            ("unknown code page", ["--codepage", "no-such-page", runner.path(tree)], 2, None, "no-such-page"),
            ("a mistyped long option names the closest", ["--formt", "csv", runner.path(tree)], 2, None,
             "brindlewick-export: The following argument was not expected: --formt; did you mean --format?"),
            ("an unknown short option", ["-z", runner.path(tree)], 2, None, "not expected: -z"),
            ("--image without its file", ["--image"], 2, None, "--image"),
            ("help", ["--help"], 0, b"--format", None),
            # Each --image takes one file; --carve takes =all or nothing.
            ("help: one file a --image", ["--help"], 0, b"  --image FILE   ", None),
            ("help: --carve as it is written", ["--help"], 0, b"  --carve[=all]   ", None),
            ("version", ["--version"], 0, b"brindlewick-export (Brindlewick Lite) 1.0.2.0", None),
            ("a named file that is no index file", [runner.path(named_other)], 1, b"source_path,",
             "notes.bin: not an index file; skipped"),
            ("a named file that claims to be an index file", [runner.path(not_index)], 1, b"source_path,",
             "INDEX.DAT: header: no signature (its first bytes are 6e 6f 74 20), cut short (18 bytes); "
             "its 18 bytes carved: 0 records"),
            ("a folder search reports a file named index.dat that is none", [runner.path(claimed)], 1,
             b"Visited: alice@http://www.example.com/", "INDEX.DAT: header: no signature"),
            ("a missing path", [runner.path(os.path.join(work, "missing"))], 1, None, "no such file or folder"),
            ("a folder search skips non-index files silently", [runner.path(tree)], 0,
             b"Visited: alice@http://www.example.com/", ""),
            ("the user from the path", [runner.path(tree)], 0, b",history,dana,", ""),
            ("--output writes the file", ["--output", runner.path(out_file), runner.path(tree)], 0, b"", ""),
            ("timesketch events", ["--format", "timesketch", runner.path(tree)], 0,
             b'"timestamp_desc":"Last Visited Time"', ""),
            ("a filter that passes nothing", ["--user", "nobody", runner.path(tree)], 0, b"source_path,", ""),
            ("--since that is no time", ["--since", "2015-13-01", runner.path(tree)], 2, None, "--since"),
            ("sqlite needs --output", ["--format", "sqlite", runner.path(tree)], 2, None, "--output FILE"),
            # The Windows build has no SQLite library: it says so.
            ("sqlite", ["--format", "sqlite", "--output", runner.path(os.path.join(work, "case.sqlite")),
                        runner.path(tree)], 2 if options.wine else 0, b"",
             "not available in this build" if options.wine else None),
        ]
        for name, args, status, out, err in cases:
            code, stdout, stderr = runner.run(args)
            expect(name + " (status)", code == status, "exit %d, stderr %r" % (code, stderr[:300]))
            if out is not None:
                expect(name + " (stdout)", out in stdout if out else stdout == b"", repr(stdout[:300]))
            if err is not None:
                expect(name + " (stderr)", err in stderr if err else stderr == "", repr(stderr[:300]))
            if status == 2:
                expect(name + " (the program's name first)", stderr.startswith("brindlewick-export: "),
                       repr(stderr[:300]))
        code, stdout, _ = runner.run(["--help"])
        expect("help: no option reads as taking many values, nor shows the library's flag syntax",
               not re.search(rb"--(image|user|store) \w+ \.\.\.|\{free\}", stdout), repr(stdout[:2000]))
        if os.path.exists(out_file):
            with open(out_file, "rb") as f:
                rows = csv_rows(f.read())
            expect("--output holds every record", len(rows) == 3 and rows[0]["user"] == "dana", "%d rows" % len(rows))
        else:
            failures.append("--output wrote no file")

        # The bundled sample profile: every store, one CSV.
        code, stdout, stderr = runner.run([runner.path(os.path.join(REPO, "samples", "profile"))])
        rows = csv_rows(stdout) if code == 0 else []
        stores = {row["store"] for row in rows}
        expect("sample profile", code == 0 and stores == {"cache", "cookies", "history"},
               "exit %d, stores %r, stderr %r" % (code, stores, stderr[:200]))

        samples = os.path.abspath(options.samples)
        if not os.path.isdir(samples):
            print("skipped: the real samples (%s) are absent; the table of cases ran" % samples)
        else:
            history = os.path.join(samples, "history-ie5-index.dat")
            code, stdout, stderr = runner.run([runner.path(history)])
            rows = csv_rows(stdout)
            deleted = {int(r["offset"]) for r in rows if r["state"] == "deleted"}
            expect("the two deleted records of history-ie5-index.dat", code == 0 and deleted == HISTORY_DELETED,
                   "exit %d, deleted %r" % (code, sorted(deleted)))
            expect("history-ie5-index.dat: every other record live",
                   all(r["state"] == "live" for r in rows if int(r["offset"]) not in HISTORY_DELETED))

            # The first sector of a real file zeroed, and its header fields
            # only: found by a folder search, each is named with what failed,
            # and every record is carved from its bytes.
            for sample in ("content-ie5-index.dat", "history-ie5-index.dat"):
                with open(os.path.join(samples, sample), "rb") as f:
                    data = bytearray(f.read())
                _, whole_out, _ = runner.run([runner.path(os.path.join(samples, sample))])
                locations = sorted((r["record_type"], r["offset"], r["location"]) for r in csv_rows(whole_out))
                for label, start, end in (("first sector zeroed", 0, 512), ("file size and tables zeroed", 0x1C, 0x28)):
                    folder = os.path.join(work, "damaged", sample, label.replace(" ", "-"), "Content.IE5")
                    os.makedirs(folder)
                    damaged = bytearray(data)
                    damaged[start:end] = bytes(end - start)
                    with open(os.path.join(folder, "index.dat"), "wb") as f:
                        f.write(damaged)
                    code, stdout, stderr = runner.run([runner.path(os.path.dirname(folder))])
                    rows = csv_rows(stdout)
                    got = sorted((r["record_type"], r["offset"], r["location"]) for r in rows)
                    what = "header: no signature" if start == 0 else "tables: file size field 0"
                    expect("%s, %s: reported and carved" % (sample, label),
                           code == 1 and "index.dat: " + what in stderr and
                           "its %d bytes carved" % len(data) in stderr and
                           set(got) >= set(locations) and len(set(got)) == len(got),
                           "exit %d, %d of %d records, stderr %r" % (
                               code, len(set(got) & set(locations)), len(locations), stderr[:400]))
                    if start == 0:
                        # The log lists it among the sources, hashed as it was carved.
                        log = os.path.join(work, "damaged-run.json")
                        runner.run([runner.path(os.path.dirname(folder)), "--log", runner.path(log), "--force",
                                    "-o", runner.path(os.path.join(work, "damaged-run.csv"))])
                        with open(log, "rb") as f:
                            kinds = {(s["kind"], s.get("sha256")) for s in json.loads(f.read())["sources"]}
                        expect("%s, %s: in the log with its hash" % (sample, label),
                               ("damaged index file", hashlib.sha256(damaged).hexdigest()) in kinds, repr(kinds))
                        expect("%s, %s: carved, with the file's path" % (sample, label),
                               {(r["state"], r["carved"], tuple(r["source_path"].replace("\\", "/").rsplit("/", 2)[-2:]))
                                for r in rows} ==
                               {("carved", "yes", ("index.dat ", " carved"))}, repr(rows[:1]))

            code, csv_out, _ = runner.run([runner.path(samples)])
            code2, jsonl_out, _ = runner.run(["--format", "jsonl", runner.path(samples)])
            objects = [json.loads(line) for line in jsonl_out.decode("utf-8").splitlines()]
            csv_all = csv_rows(csv_out)
            expect("jsonl: one object a record", code == 0 and code2 == 0 and len(objects) == len(csv_all) == 75,
                   "%d objects, %d rows" % (len(objects), len(csv_all)))
            expect("jsonl: same fields as the CSV",
                   all(str(o["offset"]) == r["offset"] and (o["location"] or "") == r["location"]
                       for o, r in zip(objects, csv_all)))

            code, body, stderr = runner.run(["--format", "bodyfile", runner.path(samples)])
            body_path = os.path.join(work, "body.txt")
            with open(body_path, "wb") as f:
                f.write(body)
            lines = body.decode("utf-8").splitlines()
            expect("bodyfile: eleven fields a line", code == 0 and len(lines) == 75 and
                   all(len(line.split("|")) == 11 for line in lines))
            if shutil.which("mactime"):
                timeline = subprocess.run(["mactime", "-b", body_path, "-d", "-y", "-z", "UTC"],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                text = timeline.stdout.decode("utf-8", "replace")
                expect("mactime -b accepts the body file", timeline.returncode == 0 and
                       "2015-08-25T11:05:20Z" in text and "2013-03-10T09:38:51Z" in text,
                       "exit %d, stderr %r, %r" % (timeline.returncode, timeline.stderr[:300], text[:300]))
            else:
                print("skipped: mactime is not installed (Debian sleuthkit); the body file was checked by shape")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
