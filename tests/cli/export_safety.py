#!/usr/bin/env python3
"""brindlewick-export as an examiner needs it: no input is ever written, an
existing output is kept unless --force, a failed run leaves no file, closed
standard streams take no output, every loss is reported with status 1
while every other record is still exported, and text is valid where it goes
(JSON lines are UTF-8 whatever a path's bytes; a terminal gets no control byte).

  python3 tests/cli/export_safety.py --program build/brindlewick-export

Cases that need root (a tmpfs, another user) are skipped, with the reason,
where they cannot run. Exits 1 with every failure listed.
"""

import argparse
import csv
import hashlib
import io
import json
import os
import pty
import re
import resource
import select
import signal
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
PROFILE = os.path.join(REPO, "samples", "profile")
HISTORY = os.path.join(PROFILE, "AppData", "Local", "Microsoft", "Windows", "History", "History.IE5", "index.dat")
# The records of the profile's history file: three URL records of two blocks.
HISTORY_OFFSETS = [17408, 17664, 17920]
NOBODY = 65534


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree_hashes(top):
    """Every file below top and its SHA-256."""
    hashes = {}
    for folder, _, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                hashes[os.path.relpath(path, top)] = sha256(path)
    return hashes


def csv_offsets(data):
    rows = list(csv.DictReader(io.StringIO(data.decode("utf-8"), newline="")))
    return [int(row["offset"]) for row in rows], rows


def patched(source, target, changes):
    """A copy of source with (offset, 32-bit value) changes."""
    data = bytearray(open(source, "rb").read())
    for offset, value in changes:
        struct.pack_into("<I", data, offset, value)
    with open(target, "wb") as f:
        f.write(data)
    return target


class Runner:
    def __init__(self, program):
        self.program = os.path.abspath(program)

    def run(self, args, cwd=None, preexec=None, stdout=subprocess.PIPE):
        done = subprocess.run([self.program] + args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                              stderr=subprocess.PIPE, preexec_fn=preexec, timeout=120)
        return done.returncode, done.stdout or b"", done.stderr.decode("utf-8", "replace")


def as_nobody():
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    options = parser.parse_args()
    runner = Runner(options.program)
    failures = []

    def expect(name, condition, detail=""):
        if not condition:
            failures.append("%s%s" % (name, (": " + detail) if detail else ""))

    work = tempfile.mkdtemp(prefix="bw-export-safety-")
    os.chmod(work, 0o755)
    try:
        evidence = os.path.join(work, "evidence")
        os.makedirs(os.path.join(evidence, "evd"))
        index = os.path.join(evidence, "x-index.dat")
        shutil.copy(HISTORY, index)
        shutil.copy(HISTORY, os.path.join(evidence, "evd", "index.dat"))
        out = os.path.join(work, "out.csv")
        with open(out, "wb") as f:
            f.write(b"earlier results\n")
        before = tree_hashes(evidence)
        out_before = sha256(out)

        # The output may never be an input, whatever --force says; an existing
        # output stays unless --force. Nothing is created by a refused run.
        refused = [
            ("-o the input itself", ["-o", index, index], "is also the output"),
            ("--force -o the input itself", ["--force", "-o", index, index], "is also the output"),
            ("-o a file the search finds", ["--force", "-o", os.path.join(evidence, "evd", "index.dat"),
                                            os.path.join(evidence, "evd")], "is the output file; not read"),
            ("-o the image", ["--image", index, "-o", index, "--force"], ""),
            ("-o the carved file", ["--carve", "-o", index, "--force", index], ""),
            ("an existing output without --force", ["-o", out, index], "exists; give --force"),
            ("an existing output and a missing input", ["-o", out, os.path.join(work, "missing")],
             "exists; give --force"),
        ]
        for name, args, message in refused:
            code, _, stderr = runner.run(args)
            expect(name + " (status 2)", code == 2, "exit %d, %r" % (code, stderr[:300]))
            expect(name + " (message)", message in stderr and stderr.startswith("brindlewick-export: "),
                   repr(stderr[:300]))
            expect(name + " (inputs kept byte for byte)", tree_hashes(evidence) == before)
            expect(name + " (output kept)", sha256(out) == out_before)
            expect(name + " (no file left)", sorted(os.listdir(work)) == ["evidence", "out.csv"],
                   repr(os.listdir(work)))
        # Standard output appended to an input: refused before the first byte.
        with open(index, "ab") as appended:
            code, _, stderr = runner.run([index], stdout=appended)
        expect("stdout appended to the input", code == 2 and "is also the output (standard output)" in stderr,
               "exit %d, %r" % (code, stderr[:300]))
        expect("stdout appended to the input (kept)", tree_hashes(evidence) == before)

        code, _, stderr = runner.run(["--force", "-o", out, index])
        offsets, _ = csv_offsets(open(out, "rb").read())
        expect("--force replaces the output", code == 0 and offsets == HISTORY_OFFSETS,
               "exit %d, %r, %r" % (code, offsets, stderr[:300]))
        expect("--force leaves no other file", sorted(os.listdir(work)) == ["evidence", "out.csv"],
               repr(os.listdir(work)))

        # A run that reads nothing writes nothing: --force does not let a
        # mistyped path replace earlier results with a header.
        replaced = sha256(out)
        for name, args in [("--force and only a missing input", ["--force", "-o", out, os.path.join(work, "missing")]),
                           ("--force and an empty folder", ["--force", "-o", out, os.path.join(evidence, "empty")]),
                           ("a new output and only a missing input", ["-o", os.path.join(work, "new.csv"),
                                                                      os.path.join(work, "missing")])]:
            os.makedirs(os.path.join(evidence, "empty"), exist_ok=True)
            code, _, stderr = runner.run(args)
            expect(name + " (status 1, said)", code == 1 and "nothing was read, so nothing was written there" in stderr,
                   "exit %d, %r" % (code, stderr[:300]))
            expect(name + " (earlier output kept)", sha256(out) == replaced)
            expect(name + " (no file left)", sorted(os.listdir(work)) == ["evidence", "out.csv"],
                   repr(os.listdir(work)))
            os.rmdir(os.path.join(evidence, "empty"))

        # A device is written directly; its failure says why.
        code, _, stderr = runner.run(["-o", "/dev/full", index])
        expect("a full device", code == 1 and "/dev/full: the output could not be written whole "
               "(No space left on device)" in stderr, "exit %d, %r" % (code, stderr[:300]))

        full_disk_case(runner, work, index, expect)
        interrupt_case(runner, work, index, expect)
        appeared_case(runner, work, index, expect)

        # Closed standard streams: the output file never takes their place,
        # so no diagnostic lands in it.
        damaged = patched(HISTORY, os.path.join(work, "past-end-index.dat"), [(0x4404, 0x10000)])
        closed_out = os.path.join(work, "closed.csv")
        code, _, _ = runner.run(["-o", closed_out, damaged], preexec=lambda: (os.close(0), os.close(2)))
        data = open(closed_out, "rb").read() if os.path.exists(closed_out) else b""
        expect("stderr closed: the output holds only records", code == 1 and data.startswith(b"source_path,") and
               b"brindlewick-export" not in data, "exit %d, %r" % (code, data[:200]))
        # A closed standard output: the records would go nowhere, so the run says so and fails.
        code, _, stderr = runner.run([index], preexec=lambda: os.close(1))
        expect("stdout closed: said, status 1", code == 1 and "standard output is closed" in stderr,
               "exit %d, %r" % (code, stderr[:300]))

        # --image takes one image: the path after it is a path.
        code, stdout, stderr = runner.run(["--image", index, os.path.join(evidence, "evd")])
        expect("--image takes one image", code == 1 and csv_offsets(stdout)[0] == HISTORY_OFFSETS and
               stderr.count("\n") == 1 and "no partition or file system" in stderr, "exit %d, %r" % (code, stderr))

        loss_cases(runner, work, expect)
        text_cases(runner, work, expect)
        log_cases(runner, work, expect)
        memory_case(runner, work, expect)
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", work], stderr=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", work])  # deeper than shutil.rmtree goes

    for failure in failures:
        print("FAIL: " + failure)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


def full_disk_case(runner, work, index, expect):
    """A disk that fills during the run: the earlier output stays, no part file is left."""
    disk = os.path.join(work, "disk")
    os.makedirs(disk)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if mounted.returncode != 0:
        print("skipped: the full-disk case (cannot mount a small tmpfs: %s)" % mounted.stdout.strip()[-200:])
        os.rmdir(disk)
        return
    try:
        target = os.path.join(disk, "out.csv")
        with open(target, "wb") as f:
            f.write(b"earlier results\n")
        # The profile's records, many times over: far more than 64 KiB.
        code, _, stderr = runner.run(["--force", "-o", target] + [index] * 200)
        expect("full disk (status 1)", code == 1, "exit %d" % code)
        expect("full disk (the system's reason)", "No space left on device" in stderr and
               "nothing was written there" in stderr, repr(stderr[-300:]))
        expect("full disk (the earlier output kept)", open(target, "rb").read() == b"earlier results\n")
        expect("full disk (no part file left)", os.listdir(disk) == ["out.csv"], repr(os.listdir(disk)))
    finally:
        subprocess.run(["umount", disk])
        os.rmdir(disk)


def folder_chain(top, name, count, content):
    """count folders named name, one in the other, below top, and index.dat
    with content in the last: made step by step, as the whole path may be
    longer than the system takes."""
    os.makedirs(top)
    here = os.open(top, os.O_RDONLY)
    try:
        for _ in range(count):
            os.mkdir(name, dir_fd=here)
            below = os.open(name, os.O_RDONLY, dir_fd=here)
            os.close(here)
            here = below
        file = os.open("index.dat", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=here)
        os.write(file, content)
        os.close(file)
    finally:
        os.close(here)


def writing_into(pid, folder):
    """True once the process holds a file open for its output in folder (unnamed, or a part file)."""
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            if target.startswith(folder + "/") and ("(deleted)" in target or ".part-" in target):
                return True
    except OSError:
        pass
    return False


def interrupt_case(runner, work, index, expect):
    """A run ended by a signal while it writes (SIGTERM, or SIGKILL, which no handler sees)
    leaves neither a part file nor the output, whatever the format."""
    for sig, fmt in [(signal.SIGTERM, "csv"), (signal.SIGKILL, "csv"), (signal.SIGKILL, "jsonl")]:
        name = "interrupted by %s (%s)" % (signal.Signals(sig).name, fmt)
        folder = os.path.join(work, "interrupted")
        os.makedirs(folder)
        target = os.path.join(folder, "out." + fmt)
        process = subprocess.Popen([runner.program, "-f", fmt, "-o", target] + [index] * 20000,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seen = False
        for _ in range(5000):
            if writing_into(process.pid, folder):
                seen = True
                break
            if process.poll() is not None:
                break
            time.sleep(0.001)
        process.send_signal(sig)
        code = process.wait(timeout=60)
        if not seen or code == 0:
            print("skipped: %s (it ended before the signal came)" % name)
        else:
            expect(name + ": ended by the signal", code == -sig, "exit %d" % code)
            expect(name + ": nothing left", os.listdir(folder) == [], repr(os.listdir(folder)))
        shutil.rmtree(folder)


def appeared_case(runner, work, index, expect):
    """A file that appears at the output's name during the run is not replaced without --force,
    and with --force it is."""
    for force in (False, True):
        name = "a file appeared during the run" + (" (--force)" if force else "")
        folder = os.path.join(work, "appeared")
        os.makedirs(folder)
        target = os.path.join(folder, "out.csv")
        process = subprocess.Popen([runner.program, "-o", target] + (["--force"] if force else []) + [index] * 3000,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        for _ in range(5000):
            if writing_into(process.pid, folder) or process.poll() is not None:
                break
            time.sleep(0.001)
        with open(target, "wb") as f:
            f.write(b"appeared\n")
        stderr = process.communicate(timeout=120)[1].decode("utf-8", "replace")
        kept = open(target, "rb").read() == b"appeared\n"
        if force:
            expect(name + ": replaced", process.returncode == 0 and not kept, "exit %d, %r" % (process.returncode,
                                                                                              stderr[-300:]))
        else:
            expect(name + ": kept, said", process.returncode == 1 and kept and "File exists" in stderr,
                   "exit %d, %r" % (process.returncode, stderr[-300:]))
        expect(name + ": nothing else left", os.listdir(folder) == ["out.csv"], repr(os.listdir(folder)))
        shutil.rmtree(folder)


def loss_cases(runner, work, expect):
    """Each loss: one line naming the file (and offset), status 1, every other record exported."""
    losses = os.path.join(work, "losses")
    os.makedirs(losses)
    cases = [
        # name, changes to the history file, message, offsets exported, hash_named values
        ("a block count past the end", [(0x4404, 0x10000)],
         "offset 17408: URL record's block count (65536) runs past the end of the file", HISTORY_OFFSETS, None),
        ("a hash-table offset of 0", [(0x20, 0)], "offset 32: the header's hash-table offset (0) names no hash table",
         HISTORY_OFFSETS, {""}),
        ("a hash-table offset outside the file", [(0x20, 0x7FFFFF00)],
         "the header's hash-table offset (2147483392) names no hash table", HISTORY_OFFSETS, {""}),
    ]
    for name, changes, message, offsets, named in cases:
        path = patched(HISTORY, os.path.join(losses, name.replace(" ", "-") + "-index.dat"), changes)
        code, stdout, stderr = runner.run([path])
        got, rows = csv_offsets(stdout)
        expect(name + " (status 1)", code == 1, "exit %d" % code)
        expect(name + " (reported)", ("brindlewick-export: %s: " % path) in stderr and message in stderr,
               repr(stderr[:400]))
        expect(name + " (every record still exported)", got == offsets, repr(got))
        if named is not None:
            expect(name + " (hash_named unknown)", {row["hash_named"] for row in rows} == named)

    # An index file without a record: said, not taken for a clean result.
    none = patched(HISTORY, os.path.join(losses, "no-records-index.dat"), [(o, 0) for o in HISTORY_OFFSETS])
    code, stdout, stderr = runner.run([none])
    expect("no record found is said", code == 1 and "brindlewick-export: no record found in 1 index file" in stderr
           and csv_offsets(stdout)[0] == [], "exit %d, %r" % (code, stderr[:300]))

    empty = os.path.join(work, "empty-folder")
    os.makedirs(os.path.join(empty, "sub"))
    code, stdout, stderr = runner.run([empty])
    expect("nothing found is said", code == 1 and "brindlewick-export: no index file found under %s" % empty
           in stderr, "exit %d, %r" % (code, stderr[:300]))

    # A tree of 1,500 folders, searched with a dozen descriptors.
    deep = os.path.join(work, "deep")
    folder_chain(deep, "d", 1500, open(HISTORY, "rb").read())
    code, stdout, stderr = runner.run(
        [deep], preexec=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (12, 12)))
    expect("a deep tree with few descriptors", code == 0 and csv_offsets(stdout)[0] == HISTORY_OFFSETS,
           "exit %d, %r" % (code, stderr[:300]))

    # A path longer than the system takes: reported, the rest still read.
    tall = os.path.join(work, "tall")
    folder_chain(tall, "n" * 200, 24, open(HISTORY, "rb").read())  # past 4,096 bytes
    shutil.copy(HISTORY, os.path.join(tall, "index.dat"))
    code, stdout, stderr = runner.run([tall])
    expect("a path too long (status 1)", code == 1, "exit %d" % code)
    expect("a path too long (reported)", "(File name too long)" in stderr, repr(stderr[-300:]))
    expect("a path too long (the rest exported)", csv_offsets(stdout)[0] == HISTORY_OFFSETS)

    if os.geteuid() != 0:
        print("skipped: the unreadable folder and file (needs root to run as another user)")
        return
    shut = os.path.join(work, "shut")
    os.makedirs(os.path.join(shut, "closed"))
    os.makedirs(os.path.join(shut, "open"))
    shutil.copy(HISTORY, os.path.join(shut, "open", "index.dat"))
    shutil.copy(HISTORY, os.path.join(shut, "closed", "index.dat"))
    unreadable = os.path.join(shut, "open", "b-index.dat")
    shutil.copy(HISTORY, unreadable)
    os.chmod(unreadable, 0)
    os.chmod(os.path.join(shut, "closed"), 0)
    for name, args in [("searched", [shut]), ("named", [unreadable, os.path.join(shut, "closed"),
                                                       os.path.join(shut, "open", "index.dat")])]:
        code, stdout, stderr = runner.run(args, preexec=as_nobody)
        expect("unreadable, %s (status 1)" % name, code == 1, "exit %d, %r" % (code, stderr[:300]))
        expect("unreadable folder, %s" % name, "closed: cannot be listed (Permission denied)" in stderr,
               repr(stderr[:400]))
        expect("unreadable file, %s" % name, "b-index.dat: cannot be read (Permission denied)" in stderr,
               repr(stderr[:400]))
        expect("unreadable, %s (the rest exported)" % name, csv_offsets(stdout)[0] == HISTORY_OFFSETS)


def path_bytes(text):
    """A path's bytes from the escaped form every format writes (\\xNN for a byte)."""
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), text.encode("utf-8"))


def read_terminal(runner, args, stream="stdout"):
    """Standard output (or error) on a pseudo-terminal in raw mode: the bytes as written."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    streams = {"stdout": slave, "stderr": subprocess.DEVNULL} if stream == "stdout" else \
        {"stdout": subprocess.DEVNULL, "stderr": slave}
    process = subprocess.Popen([runner.program] + args, stdin=subprocess.DEVNULL, **streams)
    os.close(slave)
    data = b""
    while True:
        ready, _, _ = select.select([master], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal's other side is gone
            break
        if not chunk:
            break
        data += chunk
    os.close(master)
    return process.wait(timeout=60), data


def text_cases(runner, work, expect):
    texts = os.path.join(work, "texts")
    # A folder name that is no UTF-8 (Latin-1 "café"), and a user whose
    # folder name is UTF-8 ("José").
    odd = os.path.join(texts.encode(), b"caf\xe9", b"index.dat")
    os.makedirs(os.path.dirname(odd))
    shutil.copy(HISTORY, odd)
    code, stdout, stderr = runner.run(["--format", "jsonl", os.fsdecode(odd)])
    try:
        objects = [json.loads(line) for line in stdout.decode("utf-8").splitlines()]
    except ValueError as error:
        objects = []
        expect("jsonl: a path of invalid bytes gives valid UTF-8 JSON", False, str(error))
    expect("jsonl: a path of invalid bytes (records)", code == 0 and len(objects) == 3, "exit %d" % code)
    expect("jsonl: the escape gives the bytes back", all(path_bytes(o["source_path"]) == odd for o in objects),
           repr([o["source_path"] for o in objects[:1]]))

    store = os.path.join(texts, "Users", "Jos\u00e9", "AppData", "Local", "Microsoft", "Windows", "History",
                         "History.IE5")
    os.makedirs(store)
    shutil.copy(HISTORY, os.path.join(store, "index.dat"))
    code, stdout, _ = runner.run([os.path.join(texts, "Users")])
    users = {row["user"] for row in csv_offsets(stdout)[1]}
    expect("the user from a UTF-8 path", code == 0 and users == {"Jos\u00e9"}, repr(users))

    # CSV to a terminal: the path's escape byte is written as \x1b.
    control = os.path.join(texts, "pro\x1b[2Jfile", "index.dat")
    os.makedirs(os.path.dirname(control))
    shutil.copy(HISTORY, control)
    code, data = read_terminal(runner, [control])
    expect("CSV to a terminal escapes control bytes", code == 0 and b"pro\\x1b[2Jfile" in data and
           b"\x1b" not in data and data.count(b"\n") == 4, "exit %d, %r" % (code, data[:200]))


def log_cases(runner, work, expect):
    """--log: one JSON document whose hashes are sha256sum's and md5sum's, with every report."""
    logs = os.path.join(work, "logs")
    store = os.path.join(logs, "store")
    os.makedirs(store)
    shutil.copy(HISTORY, os.path.join(store, "index.dat"))
    damaged = patched(HISTORY, os.path.join(logs, "past-end-index.dat"), [(0x4404, 0x10000)])
    log = os.path.join(logs, "run.json")
    out = os.path.join(logs, "out.csv")
    code, _, stderr = runner.run(["-o", out, "--log", log, store, damaged])
    try:
        with open(log, "rb") as f:
            document = json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError) as error:
        expect("--log writes a JSON document", False, "%s; exit %d, %r" % (error, code, stderr[:300]))
        return
    sources = {s["path"]: s for s in document["sources"]}
    expect("--log: the run's facts", document["program"] == "brindlewick-export" and document["exit_status"] == 1
           and code == 1 and document["arguments"][-1] == damaged and document["started"].endswith("Z") and
           document["output"] == out, repr({k: document.get(k) for k in ("exit_status", "arguments", "output")}))
    for path in (os.path.join(store, "index.dat"), damaged):
        source = sources.get(path, {})
        sums = {}
        for tool in ("sha256sum", "md5sum"):
            done = subprocess.run([tool, path], stdout=subprocess.PIPE, text=True)
            sums[tool] = done.stdout.split()[0] if done.returncode == 0 else None
        expect("--log: %s hashes equal sha256sum and md5sum" % os.path.basename(path),
               source.get("sha256") == sums["sha256sum"] and source.get("md5") == sums["md5sum"] and
               source.get("size") == os.path.getsize(path), repr(source)[:300])
        expect("--log: %s records by state" % os.path.basename(path),
               source.get("records", {}).get("live") == 3 and
               (source.get("header") or {}).get("format_version") == "5.2", repr(source)[:300])
    expect("--log: every report", len(document["reports"]) == len(stderr.splitlines()) >= 1 and
           all(line in stderr for line in document["reports"]) and "runs past the end" in document["reports"][0],
           repr(document["reports"]))
    expect("--log: the totals", document["records"]["live"] == 6)
    # The log is an output too: never an input, never replaced without --force.
    code, _, stderr = runner.run(["--log", log, store])
    expect("--log: an existing log is kept", code == 2 and "exists" in stderr, "exit %d, %r" % (code, stderr))
    kept = sha256(damaged)
    code, _, stderr = runner.run(["--log", damaged, "--force", damaged])
    expect("--log: never an input", code == 2 and "is also the output" in stderr and sha256(damaged) == kept,
           "exit %d" % code)

    # A terminal hears a closing summary; a script does not (stderr is empty above on success).
    code, data = read_terminal(runner, [damaged], stream="stderr")
    expect("the summary on a terminal", code == 1 and
           data.endswith(b"brindlewick-export: 1 index file, 3 records (3 live), 1 report\n"), repr(data[-200:]))


def memory_case(runner, work, expect):
    """A 3 GiB file named as an index file that is none is never loaded: it is carved as it is read."""
    large = os.path.join(work, "large-index.dat")
    with open(large, "wb") as f:
        f.truncate(3 << 30)
    process = subprocess.Popen([runner.program, large], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    stderr = process.stderr.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    peak_mib = usage.ru_maxrss // 1024
    expect("a large file that is no index file", process.returncode == 1 and "header: no signature" in stderr and
           "its %d bytes carved: 0 records" % (3 << 30) in stderr,
           "exit %d, %r" % (process.returncode, stderr[:300]))
    expect("a large file costs little memory", peak_mib < 512, "%d MiB" % peak_mib)
    os.remove(large)


if __name__ == "__main__":
    sys.exit(main())
