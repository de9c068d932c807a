"""The --instructions section of bench/compare: the export's work counted in
instructions (callgrind), which do not move with the machine's load as
wall and CPU times do.

    export CSV, 1,000,000        on 4 processors (taskset)   vs on 1
    each export format           this build                  vs another build's (with --export-against)

Callgrind counts every thread's instructions, in the program and the
libraries it calls (not the kernel's): the same total on 4 processors as
on 1 says the threads add no work, and a slower run on the same count is
the processors' (waiting for memory, another core, the host), not the
program's. Each side runs once; the two sides of a pair run at the same
time on processors of their own, since a count does not depend on them.
"""

import os
import shutil
import subprocess
import sys

import ratios_bench


def _start(command, out, processors):
    """Starts callgrind on command, restricted to processors; returns the process."""
    valgrind = shutil.which("valgrind")
    return subprocess.Popen([ratios_bench.TASKSET, "-c", processors, valgrind, "--tool=callgrind",
                             "--callgrind-out-file=" + out] + command,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _total(process, out):
    """The instructions callgrind counted, once the process has ended; None when it failed."""
    code = process.wait()
    if not os.path.exists(out):
        return None
    try:
        if code != 0:
            return None
        with open(out) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
    finally:
        # A failed run's file goes too: the work folder keeps no stale counts.
        os.remove(out)
    return None


def _split_processors():
    """Two sets of processors this process may use, for the two sides of a pair."""
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) >= 2 * ratios_bench.CORES:
        return allowed[:ratios_bench.CORES], allowed[ratios_bench.CORES:2 * ratios_bench.CORES]
    half = max(1, len(allowed) // 2)
    return allowed[:half], allowed[half:] or allowed[:half]


def _pair(work, name, first, second):
    """(first's, second's) instructions, each (command, processors), run at the same time."""
    outs = [os.path.join(work, "instructions-%s-%d-%d.out" % (name, side, os.getpid())) for side in (0, 1)]
    started = [_start(command, out, processors) for (command, processors), out in zip((first, second), outs)]
    return tuple(_total(process, out) for process, out in zip(started, outs))


def run(build, work, path, other_build=None, only=None):
    """Prints the section's table; returns False when a count could not be made."""
    if shutil.which("valgrind") is None:
        print("valgrind not found: no instruction counts", file=sys.stderr)
        return False
    export = os.path.join(build, "brindlewick-export")
    left, right = _split_processors()
    left = left[:ratios_bench.CORES]
    # The other side as many processors of its own where there are, so that both start the same threads.
    right = right[:len(left)] if len(right) >= len(left) else left
    many = ",".join(str(p) for p in left)
    others = ",".join(str(p) for p in right)
    one = str(right[0])
    rows = []
    print("counting instructions (callgrind; minutes) ...", file=sys.stderr, flush=True)
    counts = _pair(work, "cores", ([export, path], many), ([export, path], one))
    rows.append(("export CSV 1,000,000, %d processors vs 1" % len(many.split(",")), counts))
    if other_build:
        theirs = os.path.join(os.path.abspath(other_build), "brindlewick-export")
        if not os.access(theirs, os.X_OK):
            raise RuntimeError("%s not found" % theirs)
        formats = [("CSV", []), ("JSON lines", ["--format", "jsonl"]), ("Timesketch", ["--format", "timesketch"])]
        if only:
            formats = [f for f in formats if f[0].split()[0].lower() in only]
        for name, options in formats:
            counts = _pair(work, name.split()[0].lower(), ([export] + options + [path], many),
                           ([theirs] + options + [path], others))
            rows.append(("%s 1,000,000, this build vs the other" % name, counts))
    print()
    if other_build:
        print("the other build: %s" % os.path.abspath(other_build))
    print("Instructions (callgrind, every thread, user space), one run of each side")
    print("  %-58s %16s %16s %8s" % ("job", "ours", "against", "ratio"))
    whole = True
    for name, (ours, theirs) in rows:
        if ours is None or theirs is None:
            print("  %-58s %16s %16s %8s" % (name, ours or "failed", theirs or "failed", "-"))
            whole = False
            continue
        print("  %-58s %16s %16s %7.4fx" % (name, "{:,}".format(ours), "{:,}".format(theirs), ours / theirs))
    return whole
