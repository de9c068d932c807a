#!/usr/bin/env python3
"""The layering check on a copy of the tree: it passes on the tree as it is,
and fails on each planted upward include, naming the planted file."""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECK = os.path.join(ROOT, "tools", "check-layering")
COPIED = ("base", "faults", "platform", "index", "listing", "sources", "app", "export", "res", "tests", "fuzz", "bench")

# (folder the file is planted in, the include it holds): every one goes upward
# or sideways, or reaches into a platform's own folder.
UPWARD = [
    ("base", "faults/SeException.h"),
    ("faults", "platform/FaultTypes.h"),
    ("faults", "base/../platform/Console.h"),
    ("platform", "index/IndexFile.h"),
    ("platform/posix", "listing/IndexLister.h"),
    ("index", "listing/IndexLister.h"),
    ("index", "sources/Origin.h"),
    ("listing", "app/CommandLine.h"),
    ("listing", "sources/Origin.h"),
    ("sources", "app/CommandLine.h"),
    ("sources", "listing/TextHelpers.h"),
    ("sources", "export/Exporter.h"),
    ("app", "sources/Origin.h"),
    ("app", "export/Exporter.h"),
    ("export/formats", "export/Exporter.h"),
    ("export/formats", "listing/TextHelpers.h"),
    ("export", "app/CommandLine.h"),
    ("export", "listing/IndexLister.h"),
    ("index", "platform/posix/FaultTypes.h"),
    ("tests/unit", "platform/posix/FaultTypes.h"),
]


def run_check(root):
    result = subprocess.run([sys.executable, CHECK, root], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="layering-") as temp:
        for folder in COPIED:
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(temp, folder))
        status, output = run_check(temp)
        if status != 0:
            failures.append("the tree as it is: status %d\n%s" % (status, output))
        for folder, target in UPWARD:
            planted = os.path.join(temp, folder, "PlantedUpward.cpp")
            with open(planted, "w") as source:
                source.write('#include "%s"\n' % target)
            status, output = run_check(temp)
            os.remove(planted)
            name = "%s/PlantedUpward.cpp:1: %s" % (folder, target)
            if status != 1 or name not in output:
                failures.append("%s: status %d\n%s" % (name, status, output))
    for failure in failures:
        print("FAIL", failure)
    print("%d of %d case(s) failed" % (len(failures), len(UPWARD) + 1))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
