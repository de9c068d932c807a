#!/usr/bin/env python3
"""Reads the headers and the import table of the Windows program with
objdump and fails when the program could not run on Windows XP SP3, or when
it is not large-address-aware. Every imported function must be in the list
of what XP SP3's DLLs export (windows_xp_exports.txt, beside this file), under
its DLL: a DLL or a function that is not listed fails the check.

  check_windows_imports.py --objdump i686-w64-mingw32-objdump [--exports LIST] PROGRAM.exe
"""
import argparse
import os
import re
import subprocess
import sys

# What Windows XP SP3's system DLLs export, DLL by DLL (made by tools/make-xp-import-list).
XP_EXPORTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows_xp_exports.txt")
LARGE_ADDRESS_AWARE = 0x0020


def read_exports(path):
    """DLL name in lower case -> the set of its functions, from "[DLL]" sections."""
    exports = {}
    functions = None
    with open(path) as lines:
        for line in lines:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                functions = exports.setdefault(line[1:-1].lower(), set())
            elif functions is None:
                raise SystemExit("%s: %r comes before any [DLL] line" % (path, line))
            else:
                functions.add(line)
    return exports


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--exports", default=XP_EXPORTS)
    parser.add_argument("program")
    options = parser.parse_args()
    xp_exports = read_exports(options.exports)
    dump = subprocess.run([options.objdump, "-p", options.program], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=60)
    if dump.returncode != 0:
        print("objdump failed: " + dump.stderr.strip())
        return 1

    imports = {}  # DLL -> functions
    dll = None
    characteristics = None
    for line in dump.stdout.splitlines():
        match = re.match(r"^Characteristics 0x([0-9a-fA-F]+)", line)
        if match:
            characteristics = int(match.group(1), 16)
        match = re.match(r"^\s*DLL Name: (\S+)", line)
        if match:
            dll = match.group(1)
            imports[dll] = []
            continue
        if dll is not None:
            # "\tvma  hint  name" rows; a blank line ends the DLL's list.
            match = re.match(r"^\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
            if match:
                imports[dll].append(match.group(1))
            elif not line.strip():
                dll = None

    problems = []
    if not imports or not any(imports.values()):
        problems.append("no import table read (is this a PE program?)")
    for name, functions in sorted(imports.items()):
        listed = xp_exports.get(name.lower())
        if listed is None:
            problems.append("imports %s, which is not among the DLLs listed for Windows XP SP3" % name)
            continue
        for function in functions:
            if function not in listed:
                problems.append("imports %s from %s, which Windows XP SP3 lacks" % (function, name))
    if characteristics is None:
        problems.append("no Characteristics field in the headers")
    elif not characteristics & LARGE_ADDRESS_AWARE:
        problems.append("not large-address-aware (Characteristics 0x%x)" % characteristics)

    for problem in problems:
        print(problem)
    if not problems:
        print("ok: %d functions from %s; large-address-aware" %
              (sum(len(f) for f in imports.values()), ", ".join(sorted(imports))))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
