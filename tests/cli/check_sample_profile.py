#!/usr/bin/env python3
"""Checks that the bundled sample profile is byte for byte what the fixture
builder makes now, so that the README's demonstration shows current files."""
import argparse
import filecmp
import os
import subprocess
import sys
import tempfile


def files_below(folder):
    found = set()
    for root, _, names in os.walk(folder):
        for name in names:
            found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--maker", required=True)
    parser.add_argument("--profile", required=True)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as fresh:
        subprocess.run([options.maker, "profile", fresh], check=True)
        made, bundled = files_below(fresh), files_below(options.profile)
        problems = ["missing from the bundle: " + p for p in sorted(made - bundled)]
        problems += ["not made by the builder: " + p for p in sorted(bundled - made)]
        for path in sorted(made & bundled):
            if not filecmp.cmp(os.path.join(fresh, path), os.path.join(options.profile, path), shallow=False):
                problems.append("differs: " + path)
    for problem in problems:
        print(problem)
    print("regenerate with: bw-make-fixtures profile samples/profile" if problems else "sample profile is current")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
