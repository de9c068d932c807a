#!/usr/bin/env python3
"""What a suspect wrote never drives the examiner's terminal, every output is
valid UTF-8, and an output with nowhere to go is never taken for success.

One table of cases, each run three ways: both standard streams on a terminal
(util-linux `script`), standard output in a file with standard error on the
terminal, and both in files. On a terminal no control character may arrive
(7-bit, 8-bit alone, or U+0080..U+009F), and the escaped text must be there;
in files the export's every format must decode as strict UTF-8 (Python's
decoder; SQLite's TEXT values read as bytes and decoded the same way) and each
path's bytes must come back from its escape.

  evidence_text.py --listing build/brindlewick --export build/brindlewick-export
                   [--export-image build/brindlewick-export-image]
"""

import argparse
import csv
import io
import json
import os
import re
import shlex
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
HISTORY = os.path.join(REPO, "samples", "profile", "AppData", "Local", "Microsoft", "Windows", "History",
                       "History.IE5", "index.dat")
HISTORY_PART = os.path.join("AppData", "Local", "Microsoft", "Windows", "History", "History.IE5")

# A folder name that sets the terminal's title and clears the screen; one with
# the 8-bit CSI alone; one in Latin-1 (no UTF-8).
HOSTILE = b"x\x1b]0;PWNED\x07\x1b[2J"
C1_NAME = b"c1\x9b2J"
LATIN1 = b"caf\xe9"
# What a terminal may receive: no control character but the line's own end
# (script's terminal writes CR LF), no 8-bit control alone, none as UTF-8.
CONTROL = re.compile(rb"[\x00-\x09\x0b\x0c\x0e-\x1f\x7f]|\xc2[\x80-\x9f]")


def own_controls_removed(data):
    """The terminal's bytes without the export's own progress line controls (CR, and erase to the end of line)."""
    return data.replace(b"\x1b[K", b"")


def stray_c1(data):
    """An 8-bit control byte that is no part of a UTF-8 character."""
    text = data.decode("utf-8", "surrogateescape")
    return any(0xDC80 <= ord(c) <= 0xDC9F for c in text)


def path_bytes(text):
    """A path's bytes from the escape the export writes (\\xNN a byte)."""
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), text.encode("utf-8"))


def body_name_bytes(name):
    """A body file name's bytes: its own escapes undone (%7C, %25, \\\\, \\r, \\n, \\xNN)."""
    table = {b"%7C": b"|", b"%25": b"%", b"\\\\": b"\\", b"\\r": b"\r", b"\\n": b"\n"}
    return re.sub(rb"%7C|%25|\\\\|\\r|\\n|\\x([0-9a-f]{2})",
                  lambda m: bytes([int(m.group(1), 16)]) if m.group(1) else table[m.group(0)], name)


def damaged_history(target, location_text=None, version_byte=None, past_end=False):
    """The profile's history file, with its texts and header changed in place."""
    data = bytearray(open(HISTORY, "rb").read())
    if location_text is not None:
        at = data.find(b"www.example.com")
        data[at:at + len(location_text)] = location_text
    if version_byte is not None:
        data[0x19] = version_byte  # "5.2" becomes "5" BYTE "2"
    if past_end:
        data[0x4404:0x4408] = (0x10000).to_bytes(4, "little")  # a block count past the end: a report
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(data)
    return target


def on_terminal(argv, env, stdout_file=None, timeout=120):
    """Runs argv under script: the bytes its terminal received, and the exit status."""
    with tempfile.NamedTemporaryFile(prefix="bw-typescript-", delete=False) as f:
        typescript = f.name
    command = " ".join(shlex.quote(os.fsdecode(a)) for a in argv)
    if stdout_file:
        command += " >" + shlex.quote(stdout_file)
    try:
        done = subprocess.run(["script", "-q", "-e", "-c", command, typescript], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
        data = open(typescript, "rb").read()
    finally:
        os.remove(typescript)
    # script's own first line (which quotes the command) and its last.
    data = data.split(b"\n", 1)[1] if b"\n" in data else b""
    end = data.rfind(b"\nScript done on ")
    if end >= 0:
        data = data[:end]
    return done.returncode, data


def in_files(argv, env, preexec=None):
    done = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          preexec_fn=preexec, timeout=120)
    return done.returncode, done.stdout, done.stderr


def strict_utf8(name, data, expect):
    try:
        data.decode("utf-8", "strict")
        return True
    except UnicodeDecodeError as error:
        expect(name + ": valid UTF-8", False, "%s near %r" % (error, data[max(0, error.start - 40):error.end + 40]))
        return False


def sqlite_texts_strict(path):
    """Every TEXT value of every table, read as bytes: those that are not strict UTF-8."""
    bad = []
    with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
        db.text_factory = bytes
        for (table,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'").fetchall():
            table = table.decode()
            columns = [row[1].decode() for row in db.execute("PRAGMA table_info(%s)" % table)]
            for column in columns:
                # The library's own test first: a TEXT that is no UTF-8 makes a blob of another length.
                query = ('SELECT CAST("%s" AS BLOB) FROM %s WHERE typeof("%s") = \'text\'' % (column, table, column))
                for (value,) in db.execute(query):
                    try:
                        value.decode("utf-8", "strict")
                    except UnicodeDecodeError:
                        bad.append((table, column, value[:80]))
    return bad


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listing", required=True)
    parser.add_argument("--export", required=True)
    parser.add_argument("--export-image")
    options = parser.parse_args()
    listing = os.path.abspath(options.listing)
    export = os.path.abspath(options.export)
    failures = []

    def expect(name, condition, detail=""):
        if not condition:
            failures.append("%s%s" % (name, (": " + detail) if detail else ""))

    if shutil.which("script") is None:
        print("skipped: no script (util-linux / bsdutils) to give the programs a terminal")
        return 0

    work = tempfile.mkdtemp(prefix="bw-evidence-text-")
    try:
        env = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
        root = os.fsencode(work)

        # Evidence: folders named by the suspect, records whose texts hold
        # control bytes (7-bit, and 0x9B which ISO-8859-1 makes U+009B), a
        # header whose version text holds 0x98, and a block count past the end
        # so that standard error names each file.
        evidence = os.path.join(root, b"evidence")
        hostile = damaged_history(os.path.join(evidence, HOSTILE, b"index.dat"),
                                  location_text=b"\x1b]0;PWNED\x07\x9b2Jab", past_end=True)
        c1 = damaged_history(os.path.join(evidence, C1_NAME, b"index.dat"), past_end=True)
        latin = damaged_history(os.path.join(evidence, LATIN1, b"index.dat"), version_byte=0x98)
        hostile_text = os.fsdecode(HOSTILE).encode("utf-8", "surrogateescape")

        # The listing's profile: its own folder name holds the title sequence
        # and the 8-bit CSI; its history's URL holds both; its cache is missing,
        # so that standard error names the path.
        profile = os.path.join(root, b"pro" + HOSTILE + b"\x9bfile")
        damaged_history(os.path.join(profile, os.fsencode(HISTORY_PART), b"index.dat"),
                        location_text=b"\x1b]0;PWNED\x07\x9b2Jab")
        os.makedirs(os.path.join(profile, b"AppData/Local/Microsoft/Windows/Temporary Internet Files"))
        listing_env = dict(env, USERPROFILE=os.fsdecode(profile))

        image_case = None
        if options.export_image and shutil.which("mkntfs") and shutil.which("ntfscp"):
            image = os.path.join(work, "hostile-ntfs.raw")
            with open(image, "wb") as f:
                f.truncate(16 << 20)
            made = subprocess.run(["mkntfs", "-F", "-Q", "-q", image], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0
            # A file whose name in the image sets the title and clears the screen.
            made = made and subprocess.run(["ntfscp", image, hostile, b"/" + HOSTILE + b"index.dat"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
            if made:
                image_case = image
        if image_case is None:
            print("skipped: the NTFS image case (needs brindlewick-export-image, mkntfs and ntfscp: Debian ntfs-3g)")

        # name, argv, env, what the terminal must show (escaped), exit status
        cases = [
            ("export: a folder that drives the terminal", [export, hostile], env,
             [b"x\\x1b]0;PWNED\\x07\\x1b[2J/index.dat: offset 17408"], 1),
            ("export: the 8-bit CSI alone in a folder name", [export, c1], env, [b"c1\\x9b2J/index.dat: offset"], 1),
            ("export: a record's controls as ISO-8859-1 (U+009B)", [export, "--codepage", "iso-8859-1", hostile],
             env, [b"\\x1b]0;PWNED\\x07\\xc2\\x9b2Jab"], 1),
            ("listing: a profile folder and a URL that drive the terminal", [listing, "-his", "-cac"], listing_env,
             [b"\\x1b]0;PWNED\\x07\\x9b2Jab", b"Unable to examine the file " + root + b"/prox\\x1b]0;PWNED\\x07"
              b"\\x1b[2J\\x9bfile/"], 1),
        ]
        if image_case:
            cases.append(("export: a name in an NTFS image that drives the terminal",
                          [os.path.abspath(options.export_image), "--image", image_case], env,
                          [b"/ x\\x1b]0;PWNED\\x07\\x1b[2Jindex.dat (inode 64): offset 17408"], 1))

        for name, argv, case_env, shown, status in cases:
            # Both streams on the terminal.
            code, data = on_terminal(argv, case_env)
            data = own_controls_removed(data)
            expect(name + " (terminal: status)", code == status, "exit %d" % code)
            found = CONTROL.search(data)
            expect(name + " (terminal: no control character)", found is None and not stray_c1(data),
                   repr(data[max(0, found.start() - 60):found.end() + 60]) if found else "an 8-bit control alone")
            for text in shown:
                expect(name + " (terminal: shows %r)" % text[:40], text in data, repr(data[:600]))
            # Standard error alone on the terminal: its lines are escaped too.
            sink = os.path.join(work, "stdout-of-case")
            code, data = on_terminal(argv, case_env, stdout_file=sink)
            data = own_controls_removed(data)
            found = CONTROL.search(data)
            expect(name + " (stderr on the terminal: no control character)", found is None and not stray_c1(data),
                   repr(data[max(0, found.start() - 60):found.end() + 60]) if found else "an 8-bit control alone")
            expect(name + " (stderr on the terminal: names the file, escaped)",
                   any(text in data for text in shown if b"offset" in text or b"Unable" in text) or
                   not any(b"offset" in text or b"Unable" in text for text in shown), repr(data[:600]))
            os.remove(sink)
            # Both in files: the export's report lines are UTF-8, the path in its escape.
            code, out, err = in_files(argv, case_env)
            expect(name + " (files: status)", code == status, "exit %d" % code)
            if argv[0] != listing:
                strict_utf8(name + " (files: standard output)", out, expect)
                strict_utf8(name + " (files: standard error)", err, expect)

        formats_case(export, env, evidence, [hostile, c1, latin], work, expect)
        closed_output_cases(listing, export, env, listing_env, hostile, work, expect)
        killed_case(export, env, work, expect)
        large_file_case(listing, env, work, expect)
    finally:
        subprocess.run(["rm", "-rf", work])

    for failure in failures:
        print("FAIL: " + failure)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


def formats_case(export, env, evidence, files, work, expect):
    """Every format of the same evidence: strict UTF-8, the paths' bytes back from their escape."""
    want_paths = set(files)
    for fmt in ("csv", "jsonl", "bodyfile", "timesketch", "sqlite"):
        name = "format %s" % fmt
        target = os.path.join(work, "out." + fmt)
        code, _, err = in_files([export, "-f", fmt, "-o", target, evidence], env)
        expect(name + ": status 1 (the damaged files)", code == 1, "exit %d, %r" % (code, err[-300:]))
        notices = err.count(b"a path holds bytes that are not UTF-8")
        expect(name + ": the escape said once", notices == 1, "%d times" % notices)
        if fmt == "sqlite":
            bad = sqlite_texts_strict(target)
            expect(name + ": every TEXT is UTF-8", not bad, repr(bad[:3]))
            with sqlite3.connect("file:%s?mode=ro" % target, uri=True) as db:
                paths = {path_bytes(p) for (p,) in db.execute("SELECT path FROM sources")}
                versions = {v for (v,) in db.execute("SELECT DISTINCT format_version FROM records")}
            expect(name + ": paths back from their escape", paths == want_paths, repr(paths))
            expect(name + ": the version text by its code page", "5\u02dc2" in versions, repr(versions))
            os.remove(target)
            continue
        data = open(target, "rb").read()
        os.remove(target)
        if not strict_utf8(name, data, expect):
            continue
        text = data.decode("utf-8")
        if fmt == "csv":
            rows = list(csv.DictReader(io.StringIO(text, newline="")))
            paths = {path_bytes(row["source_path"]) for row in rows}
            versions = {row["format_version"] for row in rows}
        elif fmt == "bodyfile":
            paths = set()
            for line in data.splitlines():
                where = line.split(b"|")[1].rsplit(b"@", 1)[0]
                paths.add(body_name_bytes(where.split(b") ", 1)[1]))
            versions = {"5\u02dc2"}  # the body file holds no version
            expect(name + ": a percent sign in a name is %25", b"%25C3%25A9" in data and b"%C3" not in data)
        else:
            objects = [json.loads(line) for line in text.splitlines()]
            paths = {path_bytes(o["source_path"]) for o in objects}
            versions = {o.get("format_version") for o in objects}
        expect(name + ": paths back from their escape", paths == want_paths, repr(paths))
        expect(name + ": the version text by its code page", "5\u02dc2" in versions, repr(versions))


def closed_output_cases(listing, export, env, listing_env, hostile, work, expect):
    """Standard output closed: said on standard error, status 1, for both programs."""
    close = lambda: os.close(1)
    for name, argv, case_env, message in [
            ("export, standard output closed", [export, hostile], env, b"standard output is closed"),
            ("export --format jsonl, standard output closed", [export, "-f", "jsonl", hostile], env,
             b"standard output is closed"),
            ("listing, standard output closed", [listing, "-his"], listing_env, b"Bad file descriptor")]:
        code, _, err = in_files(argv, case_env, preexec=close)
        expect(name + ": status 1", code == 1, "exit %d, %r" % (code, err[-300:]))
        expect(name + ": said", message in err, repr(err[-300:]))
    # With --output the closed standard output does not matter.
    target = os.path.join(work, "closed-stdout.csv")
    code, _, err = in_files([export, "-o", target, HISTORY], env, preexec=close)
    expect("export -o FILE, standard output closed: written", code == 0 and os.path.getsize(target) > 0,
           "exit %d, %r" % (code, err[-300:]))
    os.remove(target)


def killed_case(export, env, work, expect):
    """SIGKILL while the output is written: no file is left behind."""
    folder = os.path.join(work, "killed")
    os.makedirs(folder)
    process = subprocess.Popen([export, "-o", os.path.join(folder, "out.csv")] + [HISTORY] * 20000, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    writing = False
    for _ in range(5000):
        try:
            links = [os.readlink("/proc/%d/fd/%s" % (process.pid, fd)) for fd in os.listdir("/proc/%d/fd" % process.pid)]
        except OSError:
            links = []
        if any(link.startswith(folder + "/") for link in links):
            writing = True
            break
        if process.poll() is not None:
            break
        time.sleep(0.001)
    process.kill()
    process.wait(timeout=60)
    if not writing:
        print("skipped: the killed run (it ended before it was killed)")
    else:
        expect("killed while writing: nothing left", os.listdir(folder) == [], repr(os.listdir(folder)))
    shutil.rmtree(folder)


def large_file_case(listing, env, work, expect):
    """A 3 GiB file that is no index file: the listing says so from its first bytes, as from the whole."""
    profile = os.path.join(work, "large-profile")
    store = os.path.join(profile, HISTORY_PART)
    os.makedirs(store)
    with open(os.path.join(store, "index.dat"), "wb") as f:
        f.write(b"Not an index file")
        f.truncate(3 << 30)
    process = subprocess.Popen([listing, "-his"], env=dict(env, USERPROFILE=profile), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate(timeout=120)
    expect("listing, a large file that is no index file: its notice", process.returncode == 0 and
           out == b"File is not a valid IE Index.Dat file.  Skipping...\n\n\n" and err == b"",
           "exit %d, %r, %r" % (process.returncode, out[:200], err[:200]))
    peak = resource_peak_mib(listing, dict(env, USERPROFILE=profile))
    expect("listing, a large file that is no index file: little memory", peak < 256, "%d MiB" % peak)


def resource_peak_mib(listing, env):
    process = subprocess.Popen([listing, "-his"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(process.pid, 0)
    process.returncode = 0
    return usage.ru_maxrss // 1024


if __name__ == "__main__":
    sys.exit(main())
