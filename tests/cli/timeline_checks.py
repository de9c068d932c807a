#!/usr/bin/env python3
"""Checks of brindlewick-export's timeline formats on the real samples:

- --format timesketch against Timesketch's upload rules for JSON lines (every
  line an object with message, datetime and timestamp_desc; each datetime an
  ISO 8601 time that parses; timestamp, in microseconds since 1970, the same
  moment);
- its events against the times plaso's own parser tests assert for these
  records;
- a local time of unknown zone left off the timeline, counted, and placed by --zone;
- the filters (--user, --store, --since, --until), a table of cases;
- --format sqlite against the CSV (records) and the timesketch output (events),
  opened read-only by sqlite3 (when the build has SQLite).

  python3 tests/cli/timeline_checks.py --program build/brindlewick-export [--samples DIR]
"""

import argparse
import csv
import datetime
import hashlib
import io
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
ISO = re.compile(r"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{1,7}))?Z$")

# Times plaso's parser tests assert for records of these samples (its own
# names for the times), by file, location and time description.
PLASO_TIMES = [
    ("content-ie5-index.dat", "http://www.bing.com/favicon.ico", "Last Access Time", "2015-08-25T11:05:37.137"),
    ("content-ie5-index.dat", "http://www.bing.com/favicon.ico", "Content Modification Time", "2013-10-19T01:08:06"),
    ("content-ie5-index.dat", "http://www.bing.com/favicon.ico", "Expiration Time", "2016-02-21T11:05:36"),
    ("content-ie5-index.dat", "http://www.bing.com/favicon.ico", "Last Checked Time", "2015-08-25T11:05:36"),
    # Daily history: the visit in UTC, and in local time (+01:00) placed at the same moment.
    ("mshist-index.dat", ":2013031020130311: -@:Host: libmsiecf.googlecode.com", "Last Visited Time",
     "2013-03-10T10:18:17.281"),
]


def run(program, args):
    done = subprocess.run([program] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def micros(text):
    """Microseconds since 1970 of an ISO 8601 UTC time with up to 7 fractional digits (floor)."""
    match = ISO.match(text)
    if not match:
        return None
    y, mo, d, h, mi, s, fraction = match.groups()
    moment = datetime.datetime(int(y), int(mo), int(d), int(h), int(mi), int(s), tzinfo=datetime.timezone.utc)
    whole = (moment - EPOCH) // datetime.timedelta(microseconds=1)
    return whole + int((fraction or "0").ljust(7, "0")[:6])


def timesketch_rule_failures(lines):
    """What Timesketch's upload rules find wrong, one text a bad line."""
    bad = []
    for number, line in enumerate(lines, 1):
        try:
            event = json.loads(line)
        except ValueError as error:
            bad.append("line %d: no JSON: %s" % (number, error))
            continue
        missing = [k for k in ("message", "datetime", "timestamp_desc") if not isinstance(event.get(k), str)
                   or not event.get(k)]
        if missing:
            bad.append("line %d: lacks %s" % (number, missing))
            continue
        try:
            parsed = datetime.datetime.fromisoformat(event["datetime"].replace("Z", "+00:00")[:26] + "+00:00"
                                                     if "." in event["datetime"] else
                                                     event["datetime"].replace("Z", "+00:00"))
        except ValueError:
            bad.append("line %d: datetime %r does not parse" % (number, event["datetime"]))
            continue
        expected = micros(event["datetime"])
        if expected is None or parsed.utcoffset() != datetime.timedelta(0):
            bad.append("line %d: datetime %r is not UTC ISO 8601" % (number, event["datetime"]))
        elif event.get("timestamp") != expected:
            bad.append("line %d: timestamp %r, datetime says %d" % (number, event.get("timestamp"), expected))
    return bad


def csv_rows(data):
    return list(csv.DictReader(io.StringIO(data.decode("utf-8"), newline="")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--samples", default=os.path.normpath(os.path.join(REPO, "..", "shared", "samples", "real")))
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    samples = os.path.abspath(options.samples)
    if not os.path.isdir(samples):
        print("skipped: the real samples (%s) are absent" % samples)
        return 0
    failures = []

    def expect(name, condition, detail=""):
        if not condition:
            failures.append("%s%s" % (name, (": " + detail) if detail else ""))

    work = tempfile.mkdtemp(prefix="bw-timeline-")
    try:
        code, out, err = run(program, ["--format", "timesketch", samples])
        lines = out.decode("utf-8").splitlines()
        events = [json.loads(line) for line in lines]
        expect("timesketch: exit 0", code == 0, "exit %d, %r" % (code, err[:300]))
        bad = timesketch_rule_failures(lines)
        expect("timesketch: upload rules on every line", not bad and len(lines) > 150,
               "%d lines, %s" % (len(lines), bad[:5]))

        # One event for each instant of one meaning a record holds (the CSV's
        # time columns), and one "Not a time" event for a record with none.
        code, csv_out, _ = run(program, [samples])
        rows = csv_rows(csv_out)
        wanted = {}
        for row in rows:
            key = (row["source_path"], row["offset"])
            wanted[key] = {(micros(row[c] if row[c].endswith("Z") else row[c] + "Z"), description_of(row, c))
                           for c in TIME_COLUMNS if row[c] and row[c] != "never"}
            if not wanted[key]:
                wanted[key] = {(0, "Not a time")}
        got = {}
        for e in events:
            got.setdefault((e["source_path"], str(e["offset"])), []).append((e["timestamp"], e["timestamp_desc"]))
        expect("timesketch: one event an instant of one meaning, and one for a record without a time",
               {k: sorted(v) for k, v in got.items()} == {k: sorted(v) for k, v in wanted.items()},
               repr([(k, sorted(got.get(k, [])), sorted(v)) for k, v in wanted.items()
                     if sorted(got.get(k, [])) != sorted(v)][:3]))
        expect("timesketch: no duplicate (record, instant, description)",
               all(len(v) == len(set(v)) for v in got.values()))
        redirects = [e for e in events if e["record_type"] == "REDR"]
        expect("timesketch: a redirect is one \"Not a time\" event of its own data type",
               len(redirects) == sum(1 for r in rows if r["record_type"] == "REDR") > 0 and
               all(e["timestamp_desc"] == "Not a time" and e["timestamp"] == 0 and
                   e["data_type"] == "msiecf:redirected" and "time_column" not in e for e in redirects),
               repr(redirects[:1]))
        expect("timesketch: the records without a time are counted",
               ("%d records hold no time" % len(redirects)) in err and "Not a time" in err, repr(err))
        # Each event holds every field of its record that has a value, under
        # its export name; a field without one is left out, never null.
        by_record = {(row["source_path"], row["offset"]): row for row in rows}
        def valued(fields):
            return {k: str(v) for k, v in fields.items() if k in rows[0] and v != ""}
        unlike = [e for e in events if valued(e) != valued(by_record.get((e["source_path"], str(e["offset"])), {}))]
        expect("timesketch: every field of the record with a value", len(by_record) == len(rows) and not unlike,
               repr(unlike[:1]))
        expect("timesketch: no field without a value", not any(v is None for e in events for v in e.values()))
        expect("timesketch: a field the record lacks is left out",
               any("page_title" in e for e in events) and any("page_title" not in e for e in events))

        # The man page names every description the events use.
        with open(os.path.join(REPO, "doc", "brindlewick-export.1"), encoding="utf-8") as f:
            page = f.read()
        unnamed = sorted({e["timestamp_desc"] for e in events} - set(re.findall(r"^\.BR? \"?([^\"\n]+)", page, re.M)))
        expect("man page: every timestamp_desc listed", not unnamed, repr(unnamed))
        for name, location, description, moment in PLASO_TIMES:
            found = [e for e in events if e["source_path"].endswith(name) and e["location"] == location and
                     e["timestamp_desc"] == description]
            wanted = micros(moment + "Z")
            expect("plaso's time: %s %s %s" % (name, location, description),
                   found and all(e["timestamp"] // 1000 == wanted // 1000 for e in found),
                   repr([(e["datetime"], e["time_column"]) for e in found]))
        # The local visit, placed by the record's offset, is the UTC visit: one event.
        host = [e for e in events if e["location"] == PLASO_TIMES[-1][1] and e["timestamp_desc"] == "Last Visited Time"]
        host_row = [r for r in rows if r["location"] == PLASO_TIMES[-1][1]]
        expect("daily history: the local visit placed by the record's offset is the same event",
               len(host) == 1 and host[0]["time_column"] == "primary_time" and len(host_row) == 1 and
               host_row[0]["secondary_zone"] == "+01:00 (from record)" and
               micros(host_row[0]["secondary_time"]) == host[0]["timestamp"], repr((host, host_row)))

        # A weekly history file: its local times have no zone the record shows.
        weekly = os.path.join(work, "History.IE5", "MSHist012013031020130317")
        os.makedirs(weekly)
        shutil.copy(os.path.join(samples, "mshist-index.dat"), os.path.join(weekly, "index.dat"))
        code, out, err = run(program, ["--format", "timesketch", weekly])
        week = [json.loads(line) for line in out.decode("utf-8").splitlines()]
        local = [r for r in csv_rows(run(program, [weekly])[1]) if r["secondary_time"]]
        expect("zone unknown: left off the timeline", code == 0 and week and
               not any(e.get("time_column") == "secondary_time" for e in week), "exit %d" % code)
        expect("zone unknown: counted", ("%d local times of unknown zone" % len(local)) in err, repr(err))
        code, out, err = run(program, ["--format", "timesketch", "--zone", "+02:00", weekly])
        placed = [json.loads(line) for line in out.decode("utf-8").splitlines()]
        placed = [e for e in placed if e.get("time_column") == "secondary_time"]
        expect("--zone places them", len(placed) == len(local) and
               all(e["time_zone"] == "+02:00 (from --zone)" for e in placed) and "unknown zone" not in err,
               "%d of %d, %r" % (len(placed), len(local), err))
        if placed:
            stored = [r["secondary_time"] for r in local if r["offset"] == str(placed[0]["offset"])][0]
            expect("--zone: the local time less the offset",
                   micros(stored + "Z") - 2 * 3600 * 10**6 == placed[0]["timestamp"], "%r %r" % (stored, placed[0]))

        check_filters(program, samples, rows, events, expect)
        check_sqlite(program, samples, work, rows, events, expect)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print("FAIL: " + failure)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


TIME_COLUMNS = ("primary_time", "secondary_time", "expiry", "last_checked", "unsettled_meaning_time",
                "download_start")
# The timeline's description of each meaning the export gives (brindlewick-export(1)).
DESCRIPTIONS = {
    "last access": "Last Access Time", "last modified": "Content Modification Time",
    "last visit": "Last Visited Time", "last visit (local time)": "Last Visited Time",
    "index file creation (not a visit)": "Index File Creation Time",
    "primary (meaning unknown)": "primary (meaning unknown)",
    "secondary (meaning unknown)": "secondary (meaning unknown)",
}
FIXED_DESCRIPTIONS = {"expiry": "Expiration Time", "last_checked": "Last Checked Time",
                      "unsettled_meaning_time": "Unsettled Meaning Time", "download_start": "Download Start Time"}


def description_of(row, column):
    if column in FIXED_DESCRIPTIONS:
        return FIXED_DESCRIPTIONS[column]
    return DESCRIPTIONS[row[column.replace("_time", "_meaning")]]


def row_times(row):
    return [micros(row[c]) for c in ("primary_time", "secondary_time", "expiry", "last_checked")
            if row[c] and (c != "secondary_time" or row["secondary_zone"] != "local (zone unknown)")]


def check_filters(program, samples, rows, events, expect):
    since, until = micros("2015-08-25T11:05:30Z"), micros("2015-08-25T11:05:40Z") + 999999
    cases = [
        # arguments, which CSV rows pass
        (["--store", "cache"], lambda r: r["store"] == "cache"),
        (["--store", "history-daily"], lambda r: r["store"] == "history-daily"),
        (["--store", "history", "--store", "cookies"], lambda r: r["store"] in ("history", "cookies")),
        (["--store", "Visited"], lambda r: r["location"].startswith("Visited:")),
        (["--store", "download"], lambda r: False),
        (["--user", "-"], lambda r: r["url_user"] == "-"),
        (["--user", "nobody"], lambda r: False),
        (["--since", "2015-08-25T11:05:30Z", "--until", "2015-08-25T11:05:40"],
         lambda r: any(since <= t <= until for t in row_times(r))),
        (["--until", "2013-03-10"], lambda r: any(t < micros("2013-03-11T00:00:00Z") for t in row_times(r))),
        (["--since", "2016-01-01", "--store", "cache"],
         lambda r: r["store"] == "cache" and any(t >= micros("2016-01-01T00:00:00Z") for t in row_times(r))),
    ]
    for args, passes in cases:
        code, out, err = run(program, args + [samples])
        got = [(r["source_path"], r["offset"]) for r in csv_rows(out)]
        want = [(r["source_path"], r["offset"]) for r in rows if passes(r)]
        expect("filter %s: the records" % " ".join(args), code == 0 and got == want,
               "exit %d, %d rows, %d wanted, %r" % (code, len(got), len(want), err[:200]))
    # An event format keeps only the events in the range.
    code, out, _ = run(program, ["--format", "timesketch", "--since", "2015-08-25T11:05:30Z",
                                 "--until", "2015-08-25T11:05:40", samples])
    got = [(e["source_path"], e["offset"], e.get("time_column")) for e in map(json.loads, out.decode().splitlines())]
    want = [(e["source_path"], e["offset"], e.get("time_column")) for e in events
            if since <= e["timestamp"] <= until and e["timestamp_desc"] != "Not a time"]
    expect("filter: timesketch keeps the events in range", code == 0 and got == want and want,
           "%d events, %d wanted" % (len(got), len(want)))
    for args in (["--since", "yesterday"], ["--until", "2015-13-01"], ["--store", "a b"],
                 ["--since", "2016-01-01", "--until", "2015-01-01"]):
        code, _, err = run(program, args + [samples])
        expect("filter %s: a usage error" % " ".join(args), code == 2 and args[0] in err, "exit %d %r" % (code, err))


def check_sqlite(program, samples, work, rows, events, expect):
    database = os.path.join(work, "case.sqlite")
    code, _, err = run(program, ["--format", "sqlite", "--output", database, samples])
    if code == 2 and "not available in this build" in err:
        print("skipped: this build has no SQLite; the sqlite checks did not run")
        return
    expect("sqlite: exit 0", code == 0, "exit %d, %r" % (code, err))
    expect("sqlite: --output is required", run(program, ["--format", "sqlite", samples])[0] == 2)
    if shutil.which("sqlite3"):
        done = subprocess.run(["sqlite3", "-readonly", database, "SELECT count(*) FROM records"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        expect("sqlite3 opens it read-only", done.returncode == 0 and done.stdout.strip() == str(len(rows)).encode(),
               repr((done.returncode, done.stdout, done.stderr)))
    db = sqlite3.connect("file:%s?mode=ro" % database, uri=True)
    db.row_factory = sqlite3.Row
    # One channel: a format's report reaches standard error, the case and the --log record alike.
    said = [line[len("brindlewick-export: "):] for line in err.splitlines() if "hold no time" in line]
    kept = [r["report"] for r in db.execute("SELECT report FROM reports WHERE source_id IS NULL")]
    log = os.path.join(work, "timeline-run.json")
    code, _, log_err = run(program, ["--format", "timesketch", "--output", os.path.join(work, "t.jsonl"),
                                     "--log", log, samples])
    with open(log, "rb") as f:
        logged = [line for line in json.loads(f.read().decode("utf-8"))["reports"] if "hold no time" in line]
    expect("a format's report in the case and the log", len(said) == 1 and said == kept and
           logged == ["brindlewick-export: " + said[0]] and logged[0] in log_err, "%r %r %r" % (said, kept, logged))
    try:
        records = db.execute("SELECT * FROM records ORDER BY id").fetchall()
        as_text = [{k: "" if r[k] is None else str(r[k]) for k in rows[0].keys()} for r in records]
        expect("sqlite records: the CSV's rows", as_text == rows, "%d records, %d rows" % (len(records), len(rows)))
        got = sorted((e["source_path"], e["offset"], e["time_column"], e["utc"], e["microseconds"], e["description"],
                      e["zone"]) for e in db.execute(
            "SELECT r.source_path, r.offset, e.* FROM events e JOIN records r ON r.id = e.record_id"))
        # A "Not a time" event has no column, time or zone: null.
        def timed(e, key):
            return e.get(key) if e["timestamp_desc"] != "Not a time" else None
        got = [tuple("" if v is None else v for v in t) for t in got]
        want = sorted(tuple("" if v is None else v for v in t) for t in (
            (e["source_path"], e["offset"], timed(e, "time_column"), timed(e, "datetime"), e["timestamp"],
             e["timestamp_desc"], timed(e, "time_zone")) for e in events))
        expect("sqlite events: the timesketch events", got == want, "%d events, %d wanted" % (len(got), len(want)))
        sources = db.execute("SELECT path, size, md5, sha256, "
                             "records_live + records_deleted + records_hash_only + records_carved "
                             "AS records FROM sources ORDER BY id").fetchall()
        def digests(path):
            with open(path, "rb") as f:
                data = f.read()
            return hashlib.md5(data).hexdigest(), hashlib.sha256(data).hexdigest()
        expect("sqlite sources: each file, its size, hashes and records",
               [(s["path"], s["size"], s["md5"], s["sha256"], s["records"]) for s in sources] ==
               [(os.path.join(samples, n), os.path.getsize(os.path.join(samples, n)),
                 *digests(os.path.join(samples, n)), sum(1 for r in rows if r["source_path"] == os.path.join(samples, n)))
                for n in sorted({os.path.basename(r["source_path"]) for r in rows})],
               repr([tuple(s) for s in sources]))
        plan = " ".join(str(tuple(p)) for p in db.execute(
            "EXPLAIN QUERY PLAN SELECT * FROM events WHERE microseconds BETWEEN 0 AND 1"))
        expect("sqlite: an index on time", "events_time" in plan, plan)
    finally:
        db.close()

    # Many records (the samples given eight times): they go in block after
    # block, and still in their order, each with its events.
    many = os.path.join(work, "many.sqlite")
    code, _, err = run(program, ["--format", "sqlite", "--output", many] + [samples] * 8)
    want_rows = csv_rows(run(program, [samples] * 8)[1])
    db = sqlite3.connect("file:%s?mode=ro" % many, uri=True)
    db.row_factory = sqlite3.Row
    try:
        records = db.execute("SELECT * FROM records ORDER BY id").fetchall()
        as_text = [{k: "" if r[k] is None else str(r[k]) for k in rows[0].keys()} for r in records]
        counts = [n for (n,) in db.execute("SELECT count(*) FROM events GROUP BY record_id ORDER BY record_id")]
        per_record = [n for (n,) in db.execute(
            "SELECT count(*) FROM events e JOIN records r ON r.id = e.record_id WHERE r.id <= ? "
            "GROUP BY record_id ORDER BY record_id", (len(rows),))]
        expect("sqlite, many records: the CSV's rows, each with its events",
               code == 0 and len(rows) * 8 > 512 and as_text == want_rows and counts == per_record * 8,
               "exit %d, %d records, %d rows, %r" % (code, len(records), len(want_rows), err[:200]))
    finally:
        db.close()

    check_append(program, samples, work, expect)

    # A run that fails part way (here: a file size limit) leaves no database behind.
    import resource, signal
    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (320 * 1024, 320 * 1024))
    failed = os.path.join(work, "failed")
    os.makedirs(failed)
    done = subprocess.run([program, "--format", "sqlite", "--output", os.path.join(failed, "case.sqlite"), samples],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limited, timeout=60)
    expect("sqlite: a failed run says so and leaves nothing",
           done.returncode == 1 and b"no database written" in done.stderr and os.listdir(failed) == [],
           "exit %d, %r, %r" % (done.returncode, done.stderr, os.listdir(failed)))


def case_contents(path):
    """A case's sources, records and events as multisets of rows without their ids."""
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        sources = sorted(db.execute("SELECT path, image, partition_offset, inode, file_deleted, carved, size, md5, "
                                    "sha256, records_live, records_deleted, records_hash_only, records_carved, "
                                    "reports FROM sources"))
        columns = [c[1] for c in db.execute("PRAGMA table_info(records)")][2:]
        quoted = ", ".join('r."%s"' % c for c in columns)
        records = sorted(db.execute("SELECT s.path, s.sha256, %s FROM records r JOIN sources s ON s.id = r.source_id"
                                    % quoted), key=repr)
        events = sorted(db.execute("SELECT s.sha256, r.offset, e.time_column, e.utc, e.microseconds, e.description, "
                                   "e.zone FROM events e JOIN records r ON r.id = e.record_id "
                                   "JOIN sources s ON s.id = r.source_id"), key=repr)
        return sources, records, events
    finally:
        db.close()


def check_append(program, samples, work, expect):
    """--append: runs side by side adding to one case give what one run over
    all their inputs gives; a file already in the case is reported and left
    out unless forced; a file that is no case is refused and left as it was."""
    # Inputs no two alike: the samples, each with a header byte no record
    # shows changed, so that every copy has its own hash.
    folders = []
    for run_index in range(4):
        folder = os.path.join(work, "append-%d" % run_index)
        for copy in range(6):
            place = os.path.join(folder, "copy-%d" % copy)
            os.makedirs(place)
            for name in ("content-ie5-index.dat", "history-ie5-index.dat", "mshist-index.dat"):
                with open(os.path.join(samples, name), "rb") as f:
                    data = bytearray(f.read())
                data[0x44] = run_index * 16 + copy  # the exempt size's last byte
                with open(os.path.join(place, name), "wb") as f:
                    f.write(data)
        folders.append(folder)
    whole = os.path.join(work, "whole.sqlite")
    code, _, err = run(program, ["--format", "sqlite", "--output", whole] + folders)
    expect("append: one run over every input", code == 0, "exit %d, %r" % (code, err[:300]))
    case = os.path.join(work, "grown.sqlite")
    runs = [subprocess.Popen([program, "--format", "sqlite", "--append", "--output", case, folder],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            for folder in folders]
    results = [(p.wait(timeout=300), p.stderr.read().decode("utf-8", "replace")) for p in runs]
    for p in runs:
        p.stdout.close()
        p.stderr.close()
    expect("append: runs side by side each succeed", all(code == 0 for code, _ in results), repr(results))
    grown, once = case_contents(case), case_contents(whole)
    expect("append: runs side by side give the records, events and sources of one run over all their inputs",
           grown == once and len(once[1]) == 75 * 24,
           "%r" % ([[len(part) for part in grown], [len(part) for part in once]],))
    db = sqlite3.connect("file:%s?mode=ro" % case, uri=True)
    try:
        dangling = db.execute("SELECT count(*) FROM records r LEFT JOIN sources s ON s.id = r.source_id "
                              "WHERE s.id IS NULL").fetchone()[0]
        dangling += db.execute("SELECT count(*) FROM events e LEFT JOIN records r ON r.id = e.record_id "
                               "WHERE r.id IS NULL").fetchone()[0]
        plan = " ".join(str(tuple(p)) for p in db.execute(
            "EXPLAIN QUERY PLAN SELECT * FROM records WHERE url = 'x'"))
    finally:
        db.close()
    expect("append: every record names its source, every event its record", dangling == 0, "%d" % dangling)
    expect("append: a case begun by an append has the indexes", "records_url" in plan, plan)

    # The same input again: reported, left out, and the case as it was.
    before = case_contents(case)
    code, _, err = run(program, ["--format", "sqlite", "--append", "--output", case, folders[0]])
    expect("append: an index file already in the case is reported and left out",
           code == 0 and err.count("in the case already") == 18 and case_contents(case) == before,
           "exit %d, %r" % (code, err[:300]))
    code, _, err = run(program, ["--format", "sqlite", "--append", "--force", "--output", case,
                                 os.path.join(folders[0], "copy-0")])
    expect("append: --force adds it again", code == 0 and len(case_contents(case)[1]) == len(before[1]) + 75,
           "exit %d, %r" % (code, err[:300]))
    # The same bytes in another place are evidence of their own.
    elsewhere = os.path.join(work, "elsewhere")
    shutil.copytree(os.path.join(folders[0], "copy-0"), elsewhere)
    count = len(case_contents(case)[1])
    code, _, err = run(program, ["--format", "sqlite", "--append", "--output", case, elsewhere])
    expect("append: a copy of a file in the case, in another place, is added",
           code == 0 and "in the case already" not in err and len(case_contents(case)[1]) == count + 75,
           "exit %d, %r" % (code, err[:300]))

    # Carved records hold no file to hash: the same records carved from the same file again are left out.
    blob = os.path.join(work, "blob.bin")
    shutil.copy(os.path.join(samples, "content-ie5-index.dat"), blob)
    carved_case = os.path.join(work, "carved.sqlite")
    first = run(program, ["--format", "sqlite", "--append", "--output", carved_case, "--carve", blob])
    if first[0] == 2 and "not available in this build" in first[2]:
        print("skipped: this build does not carve; the append of carved records was not checked")
    else:
        carved_once = case_contents(carved_case)
        code, _, err = run(program, ["--format", "sqlite", "--append", "--output", carved_case, "--carve", blob])
        expect("append: the same records carved from the same file again are reported and left out",
               first[0] == 0 and code == 0 and "the same records carved from the same place" in err and
               carved_once[1] and case_contents(carved_case) == carved_once, "exit %d, %r" % (code, err[:300]))

    # Files that are no case: refused with the reason, before anything is read, and untouched.
    other = os.path.join(work, "other.sqlite")
    db = sqlite3.connect(other)
    db.execute("CREATE TABLE notes (text TEXT)")
    db.commit()
    db.close()
    text = os.path.join(work, "notes.txt")
    with open(text, "wb") as f:
        f.write(b"not a database\n")
    for target, reason in ((other, "it has no table records"), (text, "file is not a database")):
        with open(target, "rb") as f:
            kept = f.read()
        code, _, err = run(program, ["--format", "sqlite", "--append", "--output", target, samples])
        with open(target, "rb") as f:
            same = f.read() == kept
        expect("append: %s refused" % os.path.basename(target),
               code == 2 and "not a case file" in err and reason in err and same, "exit %d, %r" % (code, err))
    code, _, err = run(program, ["--append", "--output", os.path.join(work, "x.csv"), samples])
    expect("append: only to a case file", code == 2 and "--append" in err, "exit %d, %r" % (code, err))


if __name__ == "__main__":
    sys.exit(main())
