#!/usr/bin/env python3
"""Reads the headers and the import table of the Windows program with
objdump and fails when the program could not run on Windows XP SP3 (a
function or DLL of a later Windows), or when it is not large-address-aware.

  check_windows_imports.py --objdump i686-w64-mingw32-objdump PROGRAM.exe
"""
import argparse
import re
import subprocess
import sys

# Functions that Windows XP SP3 lacks, as the C runtime, the thread library
# and our own code might pull them in (Vista and later).
LATER_FUNCTIONS = {
    "GetTickCount64",
    "InitializeConditionVariable", "SleepConditionVariableCS", "SleepConditionVariableSRW",
    "WakeConditionVariable", "WakeAllConditionVariable",
    "InitializeSRWLock", "AcquireSRWLockExclusive", "AcquireSRWLockShared",
    "ReleaseSRWLockExclusive", "ReleaseSRWLockShared", "TryAcquireSRWLockExclusive",
    "InitOnceExecuteOnce", "InitOnceBeginInitialize", "InitOnceComplete",
    "FlsAlloc", "FlsFree", "FlsGetValue", "FlsSetValue",
    "GetFileInformationByHandleEx", "SetFileInformationByHandle",
    "GetFinalPathNameByHandleA", "GetFinalPathNameByHandleW",
    "CreateSymbolicLinkA", "CreateSymbolicLinkW",
    "CreateEventExA", "CreateEventExW", "CreateMutexExA", "CreateMutexExW",
    "CreateSemaphoreExA", "CreateSemaphoreExW", "GetCurrentProcessorNumber",
    "QueryFullProcessImageNameA", "QueryFullProcessImageNameW",
    "GetSystemTimePreciseAsFileTime", "LCMapStringEx", "CompareStringEx", "GetLocaleInfoEx",
}
# The universal C runtime and its API sets came with Windows 10.
LATER_DLL = re.compile(r"^(api-ms-win-.*|ucrtbase)\.dll$", re.IGNORECASE)
LARGE_ADDRESS_AWARE = 0x0020


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("program")
    options = parser.parse_args()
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
        if LATER_DLL.match(name):
            problems.append("imports %s, which Windows XP lacks" % name)
        for function in functions:
            if function in LATER_FUNCTIONS:
                problems.append("imports %s from %s, which Windows XP lacks" % (function, name))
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
