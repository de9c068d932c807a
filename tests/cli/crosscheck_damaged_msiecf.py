#!/usr/bin/env python3
"""Damaged index files: every record an independent reader (msiecfexport)
still finds, brindlewick-export finds too, or it reports a loss in that file.

A few dozen damaged copies of the real samples are made here, the same ones on
every run (a fixed seed): bytes overwritten in the record area, a block count
past the end, a hash-table offset of 0 or outside the file, a hash table
wiped, the file cut short. For each, the records msiecfexport -m all lists
(by offset) are compared with our CSV. And each sample, and one with a live
record inside a deleted record's blocks, with its hash-table offset zeroed
keeps every record msiecfexport finds in the intact file. A record it finds that we do not is a
failure unless our run reported something for that file (status 1 and a line
naming it). A crash, a hang or a sanitizer report is a failure too.

  python3 tests/cli/crosscheck_damaged_msiecf.py --export PATH [--samples DIR]

Prints "skipped: <reason>" and exits 0 when msiecfexport or the samples are absent.
"""

import argparse
import csv
import io
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SAMPLES = ("content-ie5-index.dat", "history-ie5-index.dat", "mshist-index.dat")
RECORD_AREA = 0x4000
TIMEOUT = 60


def record_offsets(data):
    return [o for o in range(RECORD_AREA, len(data) - 8, 128) if data[o:o + 4] in (b"URL ", b"LEAK", b"REDR")]


def hash_offsets(data):
    return [o for o in range(RECORD_AREA, len(data) - 8, 128) if data[o:o + 4] == b"HASH"]


def damaged_copies(sample, data, rng):
    """(name, bytes) of damaged copies of one sample."""
    records = record_offsets(data)
    copies = []
    for i in range(4):  # bytes overwritten in the record area
        copy = bytearray(data)
        for _ in range(8 + 8 * i):
            at = rng.randrange(RECORD_AREA, len(copy))
            copy[at] = rng.randrange(256)
        copies.append(("overwritten-%d" % i, copy))
    for i in range(2):  # a record's block count past the end
        copy = bytearray(data)
        struct.pack_into("<I", copy, rng.choice(records) + 4, rng.choice([0x7FFFFFFF, len(data) // 128 + 1]))
        copies.append(("block-count-%d" % i, copy))
    for name, value in (("hash-offset-0", 0), ("hash-offset-outside", 0x7FFFFF00)):
        copy = bytearray(data)
        struct.pack_into("<I", copy, 0x20, value)
        copies.append((name, copy))
    tables = hash_offsets(data)
    if tables:  # the first hash table wiped
        copy = bytearray(data)
        copy[tables[0]:tables[0] + 4096] = bytes(min(4096, len(copy) - tables[0]))
        copies.append(("hash-table-wiped", copy))
    if sample.startswith("history"):
        # The walk sent over a deleted record by one count and stopped by a
        # count past the end on a live record before it: the other deleted
        # record, after both, must still be found by the search of free blocks.
        copy = bytearray(data)
        for offset, value in ((20480, 40), (25600, 2982010295), (23040, 3388881054)):
            struct.pack_into("<I", copy, offset + 4, value)
        copies.append(("walk-broken", copy))
    # Cut short inside the record area.
    copies.append(("cut-short", bytes(data[:rng.randrange(RECORD_AREA + 256, len(data))])))
    return [("%s-%s" % (sample.split("-")[0], name), bytes(copy)) for name, copy in copies]


def deleted_over_live(data):
    """The content sample with its URL record at 27136 made a deleted record of
    three blocks whose third block is the live REDR record at 27392 (no hash
    entry names it, its own blocks free), as a real cache file has one."""
    copy = bytearray(data)
    struct.pack_into("<I", copy, 27136 + 4, 3)
    for offset in (27136, 27264):
        block = (offset - RECORD_AREA) // 128
        copy[0x250 + block // 8] &= ~(1 << (block % 8)) & 0xFF
    first = struct.unpack_from("<I", copy, 0x20)[0]
    for entry in range(first + 16, first + 4096, 8):
        if struct.unpack_from("<I", copy, entry + 4)[0] == 27136:
            struct.pack_into("<I", copy, entry, 0x0BADF00D)  # an unused entry
    return bytes(copy)


def hash_less(data):
    copy = bytearray(data)
    struct.pack_into("<I", copy, 0x20, 0)
    return bytes(copy)


def theirs(path):
    done = subprocess.run(["msiecfexport", "-m", "all", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=TIMEOUT)
    text = done.stdout.decode("utf-8", "replace")
    return {int(m.group(1)) for m in re.finditer(r"^Offset range\t+: (\d+) - ", text, re.M)}


def ours(export, path):
    done = subprocess.run([export, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    rows = list(csv.DictReader(io.StringIO(done.stdout.decode("utf-8", "replace"), newline="")))
    return done.returncode, {int(r["offset"]) for r in rows}, done.stderr.decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--export", required=True)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--samples", default=os.path.normpath(os.path.join(here, "..", "..", "..", "shared",
                                                                           "samples", "real")))
    options = parser.parse_args()
    if shutil.which("msiecfexport") is None:
        print("skipped: msiecfexport (Debian libmsiecf-utils) is not installed")
        return 0
    if not all(os.path.isfile(os.path.join(options.samples, s)) for s in SAMPLES):
        print("skipped: the real samples are absent from %s" % options.samples)
        return 0

    rng = random.Random(18)
    failures, compared, lost_reported = [], 0, 0
    work = tempfile.mkdtemp(prefix="bw-damaged-")
    try:
        for sample in SAMPLES:
            with open(os.path.join(options.samples, sample), "rb") as f:
                data = f.read()
            for name, copy in damaged_copies(sample, data, rng):
                path = os.path.join(work, name + "-index.dat")
                with open(path, "wb") as f:
                    f.write(copy)
                try:
                    expected = theirs(path)
                except subprocess.TimeoutExpired:
                    continue  # the other reader's own trouble: nothing to compare
                try:
                    status, found, stderr = ours(options.export, path)
                except subprocess.TimeoutExpired:
                    failures.append("%s: no answer in %d s" % (name, TIMEOUT))
                    continue
                compared += 1
                if status not in (0, 1) or "Sanitizer" in stderr or "runtime error" in stderr:
                    failures.append("%s: exit %d, %r" % (name, status, stderr[-300:]))
                    continue
                missing = sorted(expected - found)
                reported = status == 1 and ("brindlewick-export: %s: " % path) in stderr
                if missing and not reported:
                    failures.append("%s: records at %r that msiecfexport finds are missing, and nothing was "
                                    "reported (exit %d, %r)" % (name, missing[:10], status, stderr[:300]))
                elif missing:
                    lost_reported += 1
        # With the header's hash-table offset zeroed, every record msiecfexport
        # finds in the intact file is still exported (the loss of the table
        # is reported, but costs no record the bitmap and the walk show).
        intact_files = []
        for sample in SAMPLES:
            with open(os.path.join(options.samples, sample), "rb") as f:
                intact_files.append((sample, f.read()))
        intact_files.append(("content-deleted-over-live", deleted_over_live(intact_files[0][1])))
        for name, data in intact_files:
            intact, hashless = os.path.join(work, name + "-intact"), os.path.join(work, name + "-hashless")
            for path, content in ((intact, data), (hashless, hash_less(data))):
                with open(path, "wb") as f:
                    f.write(content)
            expected = theirs(intact)
            status, found, stderr = ours(options.export, hashless)
            compared += 1
            missing = sorted(expected - found)
            if not expected or missing or status != 1:
                failures.append("%s without its hash table: records at %r that msiecfexport finds in the intact "
                                "file are missing (exit %d, %r)" % (name, missing[:10], status, stderr[:300]))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    print("%d damaged files compared, %d with records missing and reported, %d failure(s)" % (
        compared, lost_reported, len(failures)))
    return 1 if failures or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
