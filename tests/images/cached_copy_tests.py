#!/usr/bin/env python3
"""The copies beside cache records, on a profile folder, an NTFS and a FAT image
built from the content sample: some copies present, one deleted, one cut short,
the rest absent, and records named with names hostile to the examiner's file
system ("..", "CON", a control character, 250 and 300 characters).

    cached_copy_tests.py --export BRINDLEWICK_EXPORT --work DIR --samples DIR

Prints "skipped: REASON" and exits 0 when the samples or a tool are missing.
"""

import argparse
import csv
import hashlib
import io
import json
import os
import shutil
import stat
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
import make_images  # noqa: E402
from timeline_checks import timesketch_rule_failures  # noqa: E402

TIMEOUT = 120
DEVICES = {"CON", "PRN", "AUX", "NUL"} | {"COM%d" % n for n in range(10)} | {"LPT%d" % n for n in range(10)}


def run(program, *arguments):
    done = subprocess.run([program, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def rows_of(data):
    return list(csv.DictReader(io.StringIO(data.decode("utf-8"), newline="")))


class Checker:
    def __init__(self):
        self.failures = []

    def check(self, condition, text):
        if not condition:
            self.failures.append(text)


def cache_rows(rows):
    return [r for r in rows if r["store"] == "cache" and r["record_type"] == "URL" and r["copy_path"]]


def expected_copies(placed):
    # The record's copy path ("DIRECTORY/NAME") of each copy put beside the store.
    return {d + "/" + n: (kind, content) for d, n, kind, content in placed}


def check_case(checks, program, label, source, placed, work):
    expect = expected_copies(placed)
    status, out, err = run(program, *source)
    checks.check(status == 0, "%s: exit status %d: %s" % (label, status, err[-400:]))
    rows = cache_rows(rows_of(out))
    checks.check(len(rows) == 21, "%s: %d cache records with a copy path, not 21" % (label, len(rows)))
    for row in rows:
        kind, content = expect.get(row["copy_path"], ("absent", None))
        where = "%s: %r" % (label, row["copy_path"])
        checks.check(row["cached_file"] == kind, "%s: cached_file %r, not %r" % (where, row["cached_file"], kind))
        if content is None:
            checks.check(row["cached_file_size"] == "" and row["cached_file_path"] == "",
                         "%s: an absent copy has a size or a path" % where)
            continue
        checks.check(row["cached_file_size"] == str(len(content)),
                     "%s: size %r, not %d" % (where, row["cached_file_size"], len(content)))
        checks.check(row["cached_file_id"] != "", "%s: no inode" % where)
        checks.check(row["cached_file_path"].lower().endswith(row["copy_path"].lower()),
                     "%s: its path %r" % (where, row["cached_file_path"]))
        checks.check(row["cached_file_modified"].endswith("Z"), "%s: no modification time" % where)
        checks.check(row["cached_file_sha256"] == "", "%s: hashed without being asked" % where)
    # The copy cut short is reported, and only it.
    cut = "the cached copy 5ZBG4UOD/favicon[1].ico is 500 bytes in the file system, the record says 1150"
    checks.check(cut in err, "%s: the copy cut short is not reported: %s" % (label, err[-300:]))

    # Hashed when asked.
    status, out, err = run(program, "--hash-cached", *source)
    for row in cache_rows(rows_of(out)):
        kind, content = expect.get(row["copy_path"], ("absent", None))
        if content is not None:
            checks.check(row["cached_file_sha256"] == hashlib.sha256(content).hexdigest(),
                         "%s: %r: SHA-256 %r" % (label, row["copy_path"], row["cached_file_sha256"]))

    # Extracted: exactly the copies found, inside the folder, under safe names, with their manifest.
    folder = os.path.join(work, "extract-" + label)
    if os.path.exists(folder):
        shutil.rmtree(folder)
    status, out, err = run(program, "--extract", folder, *source)
    checks.check(status == 0, "%s: --extract: exit status %d: %s" % (label, status, err[-300:]))
    written = {}
    top = os.path.realpath(folder)
    for base, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(base, name)
            checks.check(not os.path.islink(path), "%s: a link was made: %s" % (label, path))
            checks.check(os.path.realpath(path).startswith(top + os.sep), "%s: outside the folder: %s" % (label, path))
            checks.check(name not in (".", "..") and name.split(".")[0].upper() not in DEVICES and
                         all(ord(c) >= 0x20 for c in name) and len(name.encode()) <= 200,
                         "%s: a name not safe: %r" % (label, name))
        for name in files:
            path = os.path.join(base, name)
            mode = os.stat(path).st_mode
            checks.check(mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH) == 0, "%s: executable: %s" % (label, path))
            if os.path.relpath(path, folder) != "manifest.csv":
                with open(path, "rb") as f:
                    written[os.path.relpath(path, folder)] = f.read()
    found = {p: c for p, (k, c) in expect.items() if k in ("present", "deleted")}
    checks.check(sorted(hashlib.sha256(c).hexdigest() for c in written.values()) ==
                 sorted(hashlib.sha256(c).hexdigest() for c in found.values()),
                 "%s: extracted %d files, not the %d copies found: %s" % (label, len(written), len(found),
                                                                            sorted(written)))
    manifest_path = os.path.join(folder, "manifest.csv")
    manifest = list(csv.DictReader(open(manifest_path, newline="", encoding="utf-8"))) \
        if os.path.exists(manifest_path) else []
    offsets = {r["copy_path"]: r["offset"] for r in rows}
    checks.check(len(manifest) == len(found), "%s: %d manifest rows for %d copies" % (label, len(manifest), len(found)))
    for entry in manifest:
        content = written.get(entry["written"].replace("/", os.sep))
        checks.check(content is not None, "%s: the manifest names %r, not written" % (label, entry["written"]))
        if content is None:
            continue
        checks.check(entry["sha256"] == hashlib.sha256(content).hexdigest() and entry["complete"] == "yes",
                     "%s: manifest row %r: %s" % (label, entry["written"], entry))
        checks.check(offsets.get(entry["copy_path"]) == entry["record_offset"],
                     "%s: manifest row %r: record offset %r" % (label, entry["written"], entry["record_offset"]))
        kind, _ = expect.get(entry["copy_path"], ("absent", None))
        checks.check(entry["cached_file"] == kind, "%s: manifest row %r says %r" % (label, entry["written"], kind))

    # The bodyfile's line for each copy, and the timeline's events for it.
    status, out, err = run(program, "-f", "bodyfile", *source)
    copy_lines = [line for line in out.decode("utf-8", "replace").splitlines() if "(cached copy, file " in line]
    checks.check(len(copy_lines) == len(found), "%s: %d bodyfile lines of copies for %d" % (label, len(copy_lines),
                                                                                            len(found)))
    for line in copy_lines:
        fields = line.split("|")
        checks.check(len(fields) == 11 and int(fields[8]) > 0, "%s: a copy's bodyfile line: %r" % (label, line))
    status, out, err = run(program, "-f", "timesketch", *source)
    lines = out.decode("utf-8").splitlines()
    bad = timesketch_rule_failures(lines)
    checks.check(not bad, "%s: Timesketch's rules: %s" % (label, bad[:3]))
    written_events = [e for e in map(json.loads, lines) if e["timestamp_desc"] == "Cached File Modification Time"]
    checks.check(len(written_events) == len(found),
                 "%s: %d events of a copy's writing for %d copies" % (label, len(written_events), len(found)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--export", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--samples", required=True)
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.samples, "content-ie5-index.dat")):
        print("skipped: the samples are not there (%s)" % args.samples)
        return 0
    os.makedirs(args.work, exist_ok=True)
    checks = Checker()

    folder = make_images.copies_folder(args.work, args.samples)
    check_case(checks, args.export, "folder", [folder["path"]], folder["placed"], args.work)
    # The index file named alone: its source holds nothing else.
    lone = os.path.join(folder["path"], make_images.COPY_STORE, "index.dat")
    status, out, err = run(args.export, lone)
    states = {r["cached_file"] for r in cache_rows(rows_of(out))}
    checks.check(states == {"unknown"}, "a lone index file: cached_file %r" % states)
    # Never into the evidence.
    inside = os.path.join(folder["path"], "extracted")
    status, out, err = run(args.export, "--extract", inside, folder["path"])
    checks.check(status == 2 and not os.path.exists(inside) and "inside the input" in err,
                 "--extract inside the input: status %d, %s" % (status, err.strip()))
    status, out, err = run(args.export, "--extract", os.path.dirname(lone), lone)
    checks.check(status == 2 and "beside the input" in err,
                 "--extract beside the input: status %d, %s" % (status, err.strip()))

    try:
        ntfs = make_images.copies_ntfs(args.work, args.samples)
        fat = make_images.copies_fat(args.work, args.samples)
    except make_images.MissingTool as missing:
        print("skipped: %s" % missing)
        return 0 if not checks.failures else report(checks)
    for label, built in (("ntfs", ntfs), ("fat", fat)):
        kinds = [k for _, _, k, _ in built["placed"]]
        checks.check("deleted" in kinds, "%s: the image holds no deleted copy" % label)
        check_case(checks, args.export, label, ["--image", built["path"]], built["placed"], args.work)
    return report(checks)


def report(checks):
    for failure in checks.failures:
        print("FAIL: " + failure)
    print("%d failures" % len(checks.failures))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
