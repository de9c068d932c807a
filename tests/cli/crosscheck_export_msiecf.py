#!/usr/bin/env python3
"""Cross-checks brindlewick-export against an independent reader, msiecfexport.

For each real sample index file, every item `msiecfexport -m all` reports, the
recovered items included, must appear exactly once in our CSV export with the
same record type, offset, location, file name, cache directory name and every
time msiecfexport prints, to its precision (file times to 100 ns, FAT times to
the second). A time the file keeps in local time is compared as stored: our
UTC value shifted back by the offset we show for it.

Known differences are listed in KNOWN_DIFFERENCES below, each with its reason;
the test prints them and fails on any other.

  python3 tests/cli/crosscheck_export_msiecf.py --export PATH_TO_BINARY [--samples DIR]

Prints "skipped: <reason>" and exits 0 when msiecfexport or the samples are absent.
"""

import argparse
import csv
import io
import os
import re
import shutil
import subprocess
import sys
from datetime import datetime, timedelta

MONTHS = {m: i + 1 for i, m in enumerate(
    ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"])}

# (sample, offset, field): why our value differs from msiecfexport's.
KNOWN_DIFFERENCES = {
}


def default_samples():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, "..", "..", "..", "shared", "samples", "real"))


def parse_items(text):
    """msiecfexport's items as dictionaries of its fields, each marked recovered or not."""
    items, current, recovered = [], None, False
    for line in text.splitlines():
        if line.startswith("Exporting recovered items"):
            recovered = True
        m = re.match(r"^([A-Za-z][A-Za-z ]*?)\t+: ?(.*)$", line)
        if not m:
            if current:
                items.append(current)
            current = None
            continue
        key, value = m.group(1), m.group(2)
        if key == "Record type":
            if current:
                items.append(current)
            current = {"recovered": recovered}
        if current is not None:
            current[key] = value
    if current:
        items.append(current)
    return items


def msiecf_time(text):
    """ "Aug 25, 2015 11:05:20.262000000" (or without a fraction) as (datetime, fraction digits)."""
    m = re.match(r"^([A-Z][a-z]{2}) (\d{2}), (\d{4}) (\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?$", text.strip())
    if not m:
        return None
    base = datetime(int(m.group(3)), MONTHS[m.group(1)], int(m.group(2)),
                    int(m.group(4)), int(m.group(5)), int(m.group(6)))
    return base, (m.group(7) or "")


def ours_as_msiecf(value, zone, fraction_digits):
    """Our ISO time, shifted back to the stored local time when it carries an
    offset, as msiecfexport prints it to the same number of fraction digits."""
    if not value:
        return None
    m = re.match(r"^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{7}))?(Z?)$", value)
    if not m:
        return "unparsed " + value
    base = datetime(*(int(m.group(i)) for i in range(1, 7)))
    z = re.match(r"^([+-])(\d{2}):(\d{2}) ", zone or "")
    if z and m.group(8) == "Z":
        minutes = int(z.group(2)) * 60 + int(z.group(3))
        base += timedelta(minutes=minutes if z.group(1) == "+" else -minutes)
    ticks = m.group(7) or ""
    fraction = (ticks + "00")[:fraction_digits] if fraction_digits else ""
    return base, fraction


def compare_sample(export, sample):
    name = os.path.basename(sample)
    done = subprocess.run(["msiecfexport", "-m", "all", sample], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    items = parse_items(done.stdout.decode("utf-8", "replace"))
    ours = subprocess.run([export, sample], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if ours.returncode != 0:
        return ["%s: brindlewick-export exited %d: %s" % (name, ours.returncode, ours.stderr.decode())], [], 0
    rows = list(csv.DictReader(io.StringIO(ours.stdout.decode("utf-8"), newline="")))
    by_offset = {}
    for row in rows:
        by_offset.setdefault(int(row["offset"]), []).append(row)

    problems, known = [], []

    def check(offset, field, theirs, mine):
        if theirs == mine:
            return
        line = "%s @%d %s: msiecfexport %r, ours %r" % (name, offset, field, theirs, mine)
        reason = KNOWN_DIFFERENCES.get((name, offset, field))
        (known if reason else problems).append(line + ("  -- " + reason if reason else ""))

    for item in items:
        m = re.match(r"^(\d+) - (\d+)", item.get("Offset range", ""))
        if not m:
            problems.append("%s: an item without an offset range: %r" % (name, item))
            continue
        offset = int(m.group(1))
        found = by_offset.get(offset, [])
        if len(found) != 1:
            problems.append("%s @%d: msiecfexport reports a %s item, ours has %d rows there"
                            % (name, offset, item.get("Record type"), len(found)))
            continue
        row = found[0]
        check(offset, "record type", item.get("Record type"), row["record_type"])
        check(offset, "location", item.get("Location", ""), row["location"])
        check(offset, "file name", item.get("Filename", ""), row["file_name"])
        dm = re.search(r"\(0x[0-9a-f]+\)\((.*)\)$", item.get("Cache directory index", ""))
        check(offset, "directory", dm.group(1) if dm else "", row["directory_name"])
        size = int(m.group(2)) - offset
        check(offset, "size", size, int(row["blocks"]) * 128)
        if item["recovered"]:
            check(offset, "recovered state", "deleted", row["state"])
        for label, column, zone in (("Primary time", "primary_time", None),
                                    ("Secondary time", "secondary_time", "secondary_zone"),
                                    ("Expiration time", "expiry", None),
                                    ("Last checked time", "last_checked", None)):
            theirs = msiecf_time(item[label]) if label in item else None
            if label in item and theirs is None:
                # "Not set (0)" and the like: no time.
                theirs = None
            digits = theirs[1] if theirs else ""
            mine = ours_as_msiecf(row[column], row.get(zone) if zone else None, len(digits))
            check(offset, label, theirs, mine)
    reported = {int(re.match(r"^(\d+)", item.get("Offset range", "0")).group(1)) for item in items}
    for row in rows:
        if int(row["offset"]) not in reported:
            known.append("%s @%s: a %s %s record that msiecfexport does not report"
                         % (name, row["offset"], row["state"], row["record_type"]))
    return problems, known, len(items)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--export", required=True)
    parser.add_argument("--samples", default=default_samples())
    args = parser.parse_args()
    if shutil.which("msiecfexport") is None:
        print("skipped: msiecfexport is not installed (Debian libmsiecf-utils; tools/install-deps installs it)")
        return 0
    samples = sorted(os.path.join(args.samples, f) for f in os.listdir(args.samples)) \
        if os.path.isdir(args.samples) else []
    samples = [s for s in samples if s.endswith(".dat")]
    if not samples:
        print("skipped: no sample index files in %s (the real samples come from the team's shared folder: ../shared/samples/real beside the checkout)" % args.samples)
        return 0
    failed = False
    for sample in samples:
        problems, known, count = compare_sample(args.export, sample)
        print("%s: %d items of msiecfexport compared" % (os.path.basename(sample), count))
        for line in known:
            print("  known difference: " + line)
        for line in problems:
            print("  DIFFERENCE: " + line)
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
