#!/usr/bin/env python3
"""Cross-checks the listing against an independent reader, msiecfexport.

For each real sample index file, every URL record that msiecfexport reports
must appear in our listing with the same URL (after our percent-decoding), the
same file name, the same cache directory name and the same entry time (the
record's value at 0x10, which msiecfexport calls "Primary time") to the
second. The program lists the sample as the cookie store of a temporary
profile, with every record type selected and TZ=UTC.

  python3 tests/cli/crosscheck_msiecf.py --brindlewick PATH_TO_BINARY [--samples DIR]

Exits 0 when everything matches, 1 with the differences printed otherwise.
Prints one "skipped: <reason>" line and exits 0 when msiecfexport or the
samples are absent.
"""

import argparse
import collections
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from datetime import datetime

URL_TEXT_LIMIT = 2083
FILE_NAME_LIMIT = 259
URL_FILE_NAME_OFFSET = 0x3C
MONTHS = {m: i + 1 for i, m in enumerate(
    ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"])}


def default_samples():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, "..", "..", "..", "shared", "samples", "real"))


def as_bytes(text):
    """msiecfexport's text back to the file's 8-bit characters."""
    try:
        return text.encode("cp1252")
    except UnicodeEncodeError:
        try:
            return text.encode("latin-1")
        except UnicodeEncodeError:
            return text.encode("utf-8", "surrogateescape")


def decode_url(raw):
    """Our listing's decoding: "%" and two of 0-9 A-F is one byte; a decoded
    zero byte ends the text; the text is read from its first 2083 bytes and
    at most 2083 bytes are shown."""
    text = raw[:URL_TEXT_LIMIT]
    digits = b"0123456789ABCDEF"
    out = bytearray()
    i = 0
    while i < len(text) and len(out) < URL_TEXT_LIMIT:
        c = text[i]
        if c == 0x25 and i + 2 < len(text) and text[i + 1] in digits and text[i + 2] in digits:
            byte = digits.index(text[i + 1]) * 16 + digits.index(text[i + 2])
            if byte == 0:
                break
            out.append(byte)
            i += 3
            continue
        out.append(c)
        i += 1
    return bytes(out)


def listing_time(text):
    """ "Aug 25, 2015 11:05:20.262000000" as our time text, to the second."""
    text = text.strip()
    if text.startswith("Not set"):
        return b"01/01/1601 00:00:00"
    m = re.match(r"^([A-Z][a-z]{2}) (\d{2}), (\d{4}) (\d{2}):(\d{2}):(\d{2})", text)
    if not m or m.group(1) not in MONTHS:
        return None
    month, day, year = MONTHS[m.group(1)], int(m.group(2)), int(m.group(3))
    return b"%02d/%02d/%04d %s:%s:%s" % (month, day, year, m.group(4).encode(), m.group(5).encode(),
                                         m.group(6).encode())


def parse_export(text):
    """The records of msiecfexport's output, as dictionaries of its fields."""
    records, current = [], None
    for line in text.splitlines():
        m = re.match(r"^([A-Za-z][A-Za-z ]*?)\t+: ?(.*)$", line)
        if not m:
            if current:
                records.append(current)
            current = None
            continue
        key, value = m.group(1), m.group(2)
        if key == "Record type":
            if current:
                records.append(current)
            current = {}
        if current is not None:
            current[key] = value
    if current:
        records.append(current)
    return records


def text_at(image, offset, limit):
    end = image.find(b"\0", offset)
    if end < 0:
        return None
    return image[offset:end][:limit]


def expected_entry(record, image):
    """Our entry line for one msiecfexport URL record, and any note on how it
    was derived; None with a reason when it cannot be derived."""
    m = re.match(r"^(\d+) - (\d+)", record.get("Offset range", ""))
    if not m:
        return None, "no offset range"
    offset = int(m.group(1))
    time = listing_time(record.get("Primary time", ""))
    if time is None:
        return None, "cannot read its time %r" % record.get("Primary time")
    url = decode_url(as_bytes(record.get("Location", "")))

    directory = b"."
    dm = re.search(r"\(0x[0-9a-f]+\)\((.*)\)$", record.get("Cache directory index", ""))
    if dm:
        directory = as_bytes(dm.group(1))[:8]

    note = None
    if "Filename" in record:
        file_name = as_bytes(record["Filename"])[:FILE_NAME_LIMIT]
    else:
        # msiecfexport shows no file name where the field is 0; our listing
        # then shows an empty name.
        field = struct.unpack_from("<I", image, offset + URL_FILE_NAME_OFFSET)[0] \
            if offset + URL_FILE_NAME_OFFSET + 4 <= len(image) else None
        if field != 0:
            return None, "msiecfexport shows no file name, yet the field at 0x3c is %r" % field
        file_name = b""
    return time + b",  " + url + b", file= " + directory + b"\\" + file_name, note


def run_listing(binary, sample):
    profile = tempfile.mkdtemp(prefix="bw-crosscheck-")
    try:
        os.makedirs(os.path.join(profile, "Cookies"))
        shutil.copyfile(sample, os.path.join(profile, "Cookies", "index.dat"))
        env = dict(os.environ, USERPROFILE=profile, TZ="UTC")
        done = subprocess.run([binary, "-coo", "-i:7f"], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=120)
        return done.returncode, done.stdout.split(b"\n"), done.stderr
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def check_sample(binary, exporter, sample):
    """Returns the list of differences for one sample file."""
    name = os.path.basename(sample)
    differences, notes = [], collections.Counter()
    with open(sample, "rb") as f:
        image = f.read()
    export = subprocess.run([exporter, sample], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, timeout=120)
    if export.returncode != 0:
        return ["%s: msiecfexport failed (%d): %s" % (name, export.returncode,
                                                      export.stderr.decode("utf-8", "replace").strip())]
    records = [r for r in parse_export(export.stdout.decode("utf-8", "surrogateescape"))
               if r.get("Record type") == "URL"]

    status, lines, errors = run_listing(binary, sample)
    if status != 0:
        differences.append("%s: the program exited with status %d" % (name, status))
    for line in errors.decode("latin-1").splitlines():
        differences.append("%s: standard error: %s" % (name, line))

    available = collections.Counter(lines)
    matched = 0
    for record in records:
        line, note = expected_entry(record, image)
        where = "%s: URL record at %s" % (name, record.get("Offset range", "?"))
        if line is None:
            differences.append("%s: %s" % (where, note))
            continue
        if note:
            notes[note.split(";")[0]] += 1
        if available[line] > 0:
            available[line] -= 1
            matched += 1
            continue
        url_part = line.split(b",  ", 1)[1].rsplit(b", file= ", 1)[0]
        similar = [l for l in lines if b",  " + url_part + b", file= " in l]
        differences.append("%s: not in our listing\n    expected: %r\n    ours:     %r" %
                           (where, line, similar[0] if similar else "(no line with this URL)"))

    print("%s: %d URL records in msiecfexport, %d matched" % (name, len(records), matched))
    # Not a difference by itself: our listing also shows LEAK records as
    # entry lines, which msiecfexport does not report as URL records.
    extra = [l for l, n in available.items() for _ in range(n)
             if re.match(rb"^(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d|N/A),  ", l)]
    if extra:
        print("  note: %d more entry lines in our listing, e.g. %r" % (len(extra), extra[0]))
    for note, count in notes.items():
        print("  note: %d records: %s" % (count, note))
    return differences


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--brindlewick", required=True, help="the program under test")
    parser.add_argument("--samples", default=default_samples(), help="folder of real index files")
    args = parser.parse_args()

    exporter = shutil.which("msiecfexport")
    if exporter is None:
        print("skipped: msiecfexport is not installed (Debian libmsiecf-utils; tools/install-deps installs it)")
        return 0
    samples = sorted(os.path.join(args.samples, f) for f in os.listdir(args.samples)
                     if f.endswith(".dat")) if os.path.isdir(args.samples) else []
    if not samples:
        print("skipped: no sample index files in %s (the real samples come from the team's shared folder: ../shared/samples/real beside the checkout)" % args.samples)
        return 0
    if not os.access(args.brindlewick, os.X_OK):
        print("error: %s is not an executable program" % args.brindlewick)
        return 1

    differences = []
    for sample in samples:
        differences += check_sample(args.brindlewick, exporter, sample)
    for difference in differences:
        print(difference)
    if differences:
        print("%d difference(s)" % len(differences))
        return 1
    print("all URL records match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
