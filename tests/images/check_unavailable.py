#!/usr/bin/env python3
"""On a build without the disk-image library, --image and --carve each give one
line saying they are not available, nothing on standard output, and exit 2; a
container named as a path (told by its bytes) is refused with one line saying
that containers need the Linux build, and the index files beside it are read.

  check_unavailable.py -- COMMAND...   (the export program, with any emulator before it)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "samples", "real",
                      "history-ie5-index.dat")


def main():
    command = sys.argv[2:] if sys.argv[1:2] == ["--"] else sys.argv[1:]
    problems = []
    for arguments in (["--image", "disk.E01"], ["--carve", "pagefile.sys"], ["--image", "disk.E01", "--carve"]):
        done = subprocess.run(command + arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        lines = [line for line in done.stderr.decode("latin-1").splitlines() if line.strip()]
        if done.returncode != 2 or done.stdout or len(lines) != 1 or "not available" not in lines[0]:
            problems.append("%s: exit %d, output %r, errors %r" % (" ".join(arguments), done.returncode,
                                                                 done.stdout[:100], lines))
    folder = tempfile.mkdtemp(prefix="bw-unavailable-")
    try:
        with zipfile.ZipFile(os.path.join(folder, "collection.zip"), "w") as archive:
            archive.writestr("C%3A/Users/a/index.dat", b"x")
        with open(os.path.join(folder, "disk.qcow2"), "wb") as f:
            f.write(b"QFI\xfb" + bytes(508))
        named = ["collection.zip", "disk.qcow2"]
        if os.path.exists(SAMPLE):
            shutil.copyfile(SAMPLE, os.path.join(folder, "index.dat"))
            named.append("index.dat")
        done = subprocess.run(command + named, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        lines = [line for line in done.stderr.decode("latin-1").splitlines() if line.strip()]
        records = done.stdout.count(b"\n") - 1
        if (done.returncode != 1 or len(lines) != 2 or not all("need the Linux build" in line for line in lines) or
                not lines[0].startswith("brindlewick-export: collection.zip: a zip archive;") or
                (len(named) == 3 and records != 17)):
            problems.append("containers named: exit %d, %d records, errors %r" % (done.returncode, records, lines))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for problem in problems:
        print(problem)
    if not problems:
        print("ok: --image and --carve refused with one line and exit 2")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
