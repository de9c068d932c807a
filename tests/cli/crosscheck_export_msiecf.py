#!/usr/bin/env python3
"""Cross-checks brindlewick-export against an independent reader, msiecfexport.

For each real sample index file, every item `msiecfexport -m all` reports, the
recovered items included, must appear exactly once in our CSV export with the
same record type, offset, location, file name, cache directory name and every
time msiecfexport prints, to its precision (file times to 100 ns, FAT times to
the second). A time the file keeps in local time is compared as stored: our
UTC value shifted back by the offset we show for it.

Known differences are listed in KNOWN_DIFFERENCES below, each with its reason;
the test prints them and fails on any other. A row of our export at an offset
msiecfexport reports nothing at fails too, unless KNOWN_EXTRA_ROWS names it.

Each sample is also copied to format 4.7 (the header's version and every URL
record's fields moved to the 4.7 places): msiecfexport must read the copy as
it reads the original, and our export must give the copy the values it gives
the original. No time of any export may lie outside 1970 to 2100 unless the
row's damage column marks it.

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
import tempfile
from datetime import datetime, timedelta

MONTHS = {m: i + 1 for i, m in enumerate(
    ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"])}

# (sample, offset, field): why our value differs from msiecfexport's.
KNOWN_DIFFERENCES = {
}

# (sample, offset): why we export a record msiecfexport does not report.
KNOWN_EXTRA_ROWS = {
}

TIME_COLUMNS = ("primary_time", "secondary_time", "expiry", "last_checked", "unsettled_meaning_time",
                "download_start")
# Columns the 4.7 layout does not hold, and the expiry, which 4.7 keeps as a FILETIME.
NOT_IN_47 = ("format_version", "exempt_delta", "sync_count", "use_count", "group_offset", "value_offset",
             "entry_layout", "file_extension", "expiry")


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
        di = re.search(r"\(0x([0-9a-f]+)\)", item.get("Cache directory index", ""))
        check(offset, "directory index", str(int(di.group(1), 16)) if di else "", row["directory_index"])
        size = int(m.group(2)) - offset
        check(offset, "size", size, int(row["blocks"]) * 128)
        if item["recovered"]:
            check(offset, "recovered state", "deleted", row["state"])
        for label, column, zone in (("Primary time", "primary_time", None),
                                    ("Secondary time", "secondary_time", "secondary_zone"),
                                    ("Expiration time", "expiry", None),
                                    ("Last checked time", "last_checked", None)):
            if label in item and item[label].strip().lower().startswith("never"):
                check(offset, label, "never", row[column])
                continue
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
            line = "%s @%s: a %s %s record that msiecfexport does not report" % (
                name, row["offset"], row["state"], row["record_type"])
            reason = KNOWN_EXTRA_ROWS.get((name, int(row["offset"])))
            (known if reason else problems).append(line + ("  -- " + reason if reason else ""))
    problems += check_time_range(name, rows)
    return problems, known, len(items)


def check_time_range(name, rows):
    """Times outside 1970 to 2100 that the row does not mark damaged."""
    problems = []
    for row in rows:
        for column in TIME_COLUMNS:
            value = row.get(column, "")
            m = re.match(r"^(\d{4})-", value)
            if m and not 1970 <= int(m.group(1)) < 2100 and column not in row.get("damage", ""):
                problems.append("%s @%s %s: %s lies outside 1970 to 2100 unmarked" % (name, row["offset"], column, value))
    return problems


# --------------------------------------------------------------------------
# The 4.7 copy

def u32(data, at):
    return int.from_bytes(data[at:at + 4], "little")


def fat_to_filetime(fat):
    if fat == 0:
        return 0
    if fat == 0xFFFFFFFF:
        return 0x7FFFFFFFFFFFFFFF
    moment = datetime(1980 + ((fat >> 9) & 0x7F), (fat >> 5) & 0xF, fat & 0x1F,
                      (fat >> 27) & 0x1F, (fat >> 21) & 0x3F, ((fat >> 16) & 0x1F) * 2)
    return int((moment - datetime(1601, 1, 1)).total_seconds()) * 10000000


def copy_as_47(data):
    """The file with format 4.7's header and URL record layout: the same
    records, each 5.2 field moved to its 4.7 place."""
    data = bytearray(data)
    data[0:28] = b"Client UrlCache MMF Ver 4.7".ljust(28, b"\0")
    offset, length = u32(data, 0x20), len(data)
    offset = min(offset, 0x4000)
    moves = ((0x5C, 0x60), (0x54, 0x58), (0x50, 0x54), (0x48, 0x4C), (0x44, 0x48), (0x40, 0x44), (0x3C, 0x40),
             (0x34, 0x38))  # (5.2, 4.7), the highest first so that none is overwritten before it moves
    while offset + 8 <= length:
        signature, blocks = bytes(data[offset:offset + 4]), u32(data, offset + 4)
        if signature in (b"URL ", b"LEAK", b"REDR", b"HASH"):
            if signature == b"URL " and offset + 0x68 <= length:
                directory = data[offset + 0x38]
                expiry = u32(data, offset + 0x18)
                for old, new in moves:
                    data[offset + new:offset + new + 4] = data[offset + old:offset + old + 4]
                data[offset + 0x3C:offset + 0x40] = bytes([directory, 0, 0, 0])
                data[offset + 0x18:offset + 0x20] = fat_to_filetime(expiry).to_bytes(8, "little")
            offset += max(blocks, 1) * 128
        else:
            offset += 128
    return bytes(data)


def msiecf_items(path):
    done = subprocess.run(["msiecfexport", "-m", "all", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return parse_items(done.stdout.decode("utf-8", "replace"))


def export_rows(export, path):
    done = subprocess.run([export, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.returncode, list(csv.DictReader(io.StringIO(done.stdout.decode("utf-8"), newline="")))


def compare_47(export, sample, work):
    name = os.path.basename(sample)
    with open(sample, "rb") as f:
        original = f.read()
    copy = os.path.join(work, name)
    with open(copy, "wb") as f:
        f.write(copy_as_47(original))
    problems = []
    # The independent reader reads the copy as the original; only the
    # expiry's precision differs (a FILETIME shows fractions).
    theirs, theirs47 = msiecf_items(sample), msiecf_items(copy)
    if len(theirs) != len(theirs47):
        problems.append("%s: msiecfexport reads %d items in the 4.7 copy, %d in the original"
                        % (name, len(theirs47), len(theirs)))
    for a, b in zip(theirs, theirs47):
        for key in a:
            va, vb = a.get(key, ""), b.get(key, "")
            if key == "Expiration time" and vb.startswith(va):
                continue
            if va != vb:
                problems.append("%s @%s: msiecfexport reads %s as %r in the 4.7 copy, %r in the original"
                                % (name, a.get("Offset range"), key, vb, va))
    status, rows = export_rows(export, sample)
    status47, rows47 = export_rows(export, copy)
    if status != status47:
        problems.append("%s: the export exits %d on the 4.7 copy, %d on the original" % (name, status47, status))
    if len(rows) != len(rows47):
        problems.append("%s: %d rows from the 4.7 copy, %d from the original" % (name, len(rows47), len(rows)))
    for a, b in zip(rows, rows47):
        for column in a:
            if column in NOT_IN_47 or column == "source_path":
                continue
            if a[column] != b[column]:
                problems.append("%s @%s %s: %r from the 4.7 copy, %r from the original"
                                % (name, a["offset"], column, b[column], a[column]))
        if a["record_type"] == "URL":
            if b["format_version"] != "4.7":
                problems.append("%s @%s: the copy's version shows as %r" % (name, a["offset"], b["format_version"]))
            ea, eb = a["expiry"], b["expiry"]
            if not (ea == eb or (ea.endswith("Z") and eb == ea[:-1] + ".0000000Z")):
                problems.append("%s @%s expiry: %r from the 4.7 copy, %r from the original" % (name, a["offset"], eb, ea))
    problems += check_time_range(name + " (4.7 copy)", rows47)
    return problems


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
    with tempfile.TemporaryDirectory() as work:
        for sample in samples:
            problems, known, count = compare_sample(args.export, sample)
            problems47 = compare_47(args.export, sample, work)
            print("%s: %d items of msiecfexport compared; its 4.7 copy compared" % (os.path.basename(sample), count))
            for line in known:
                print("  known difference: " + line)
            for line in problems + problems47:
                print("  DIFFERENCE: " + line)
            failed = failed or bool(problems) or bool(problems47)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
