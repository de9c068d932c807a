"""The timeline section of bench/compare: the events of the 40,000-record file
through brindlewick-export --format timesketch and --format sqlite, against
msiecfexport -m all on the same file, each to a pipe (drained by wc -c) and to
a file, in alternation; medians. Beside them stand two floors: cat of the
same bytes as the last Timesketch output, to the same pipe and to a file, which
no writer of those bytes can beat; and sqlite3 building the same database from
the rows of the last one (every row through the library's insert, the same
settings, the indexes after), the library's own share of the sqlite row.
"""

import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time

TARGET_SPEEDUP = 10.0


def _time_pipe(command):
    start = time.perf_counter()
    producer = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    drain = subprocess.Popen(["wc", "-c"], stdin=producer.stdout, stdout=subprocess.DEVNULL)
    producer.stdout.close()
    status = producer.wait()
    drain.wait()
    wall = time.perf_counter() - start
    if status != 0:
        raise RuntimeError("%s failed (%d)" % (command[0], status))
    return wall


def _time_file(command, out_path, to_stdout=True):
    if os.path.exists(out_path):
        os.remove(out_path)
    start = time.perf_counter()
    if to_stdout:
        with open(out_path, "wb") as out:
            status = subprocess.run(command, stdout=out, stderr=subprocess.DEVNULL).returncode
    else:
        status = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    wall = time.perf_counter() - start
    if status != 0:
        raise RuntimeError("%s failed (%d)" % (command[0], status))
    return wall


def _rebuild_script(database, script_path):
    """A sqlite3 script that builds a copy of database row by row."""
    source = sqlite3.connect("file:%s?mode=ro" % database, uri=True)
    try:
        tables = [(name, sql) for name, sql in source.execute(
            "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid")]
        indexes = [sql for (sql,) in source.execute(
            "SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid")]
    finally:
        source.close()
    lines = ["PRAGMA journal_mode = OFF;", "PRAGMA synchronous = OFF;", "PRAGMA page_size = 65536;",
             "PRAGMA cache_size = -16384;", "PRAGMA temp_store = MEMORY;"]
    lines += [sql + ";" for _, sql in tables]
    lines.append("ATTACH '%s' AS source;" % database.replace("'", "''"))
    lines.append("BEGIN;")
    # "WHERE 1" keeps the library from copying the rows whole.
    lines += ['INSERT INTO main."%s" SELECT * FROM source."%s" WHERE 1;' % (name, name) for name, _ in tables]
    lines += [sql + ";" for sql in indexes]
    lines.append("COMMIT;")
    with open(script_path, "w") as script:
        script.write("\n".join(lines) + "\n")


def _time_rebuild(sqlite3_program, database, copy):
    script = copy + ".sql"
    if not os.path.exists(script):
        _rebuild_script(database, script)
    if os.path.exists(copy):
        os.remove(copy)
    with open(script, "rb") as commands:
        start = time.perf_counter()
        status = subprocess.run([sqlite3_program, copy], stdin=commands, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
        wall = time.perf_counter() - start
    if status != 0:
        raise RuntimeError("sqlite3 failed (%d)" % status)
    return wall


def run(build, work, path, runs):
    """Prints the section's table; returns True when every target is met."""
    export = os.path.join(build, "brindlewick-export")
    msiecf = shutil.which("msiecfexport")
    if msiecf is None:
        print("timeline section skipped: msiecfexport is not installed")
        return True
    out = os.path.join(work, "timeline-out")
    database = os.path.join(work, "timeline.sqlite")
    readers = [
        ("msiecfexport -m all", "pipe", lambda: _time_pipe([msiecf, "-m", "all", path])),
        ("msiecfexport -m all", "file", lambda: _time_file([msiecf, "-m", "all", path], out)),
        ("export timesketch", "pipe", lambda: _time_pipe([export, "--format", "timesketch", path])),
        ("export timesketch", "file", lambda: _time_file([export, "--format", "timesketch", path], out)),
        ("export sqlite", "file",
         lambda: _time_file([export, "--format", "sqlite", "--output", database, path], database, False)),
        ("floor (cat its bytes)", "pipe", lambda: _time_pipe(["cat", out])),
        ("floor (cat its bytes)", "file", lambda: _time_file(["cat", out], out + ".copy")),
    ]
    sqlite3_program = shutil.which("sqlite3")
    if sqlite3_program:
        readers.append(("floor (sqlite3 copy)", "file",
                        lambda: _time_rebuild(sqlite3_program, database, database + ".copy")))
    results = {(name, sink): [] for name, sink, _ in readers}
    print("timing the timeline formats ...", file=sys.stderr, flush=True)
    for _ in range(runs):
        for name, sink, timed in readers:
            results[(name, sink)].append(timed())
    medians = {key: statistics.median(values) for key, values in results.items()}
    for left in (out + ".copy", database + ".copy", database + ".copy.sql"):
        if os.path.exists(left):
            os.remove(left)

    print()
    print("Timeline formats, %s (%s bytes); median of %d runs" % (os.path.basename(path),
                                                                  format(os.path.getsize(path), ","), runs))
    print("  %-22s %-5s %10s" % ("reader", "sink", "time"))
    for name, sink, _ in readers:
        print("  %-22s %-5s %8.3f s" % (name, sink, medians[(name, sink)]))
    rows = []
    for name, sink in (("export timesketch", "pipe"), ("export timesketch", "file"), ("export sqlite", "pipe"),
                       ("export sqlite", "file")):
        ours = medians.get((name, sink), medians.get((name, "file")))
        theirs = medians[("msiecfexport -m all", sink)]
        label = "%s vs msiecfexport -m all, %s%s" % (name, sink,
                                                    " (the database is a file)" if (name, sink) not in medians else "")
        rows.append(("%s: >= %gx" % (label, TARGET_SPEEDUP), "%.2fx" % (theirs / ours), theirs / ours >= TARGET_SPEEDUP))
    print("Timeline targets")
    width = max(len(r[0]) for r in rows)
    for text, value, met in rows:
        print("  %-*s %10s  %s" % (width, text, value, "met" if met else "MISSED"))
    return all(r[2] for r in rows)
