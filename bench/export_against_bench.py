"""The --export-against section of bench/compare: this build's export in every
timed format against another build's (an earlier commit's) on the same
1,000,000-record file, in pairs in one run.

    CSV, /dev/null and pipe; JSON lines, /dev/null; Timesketch, pipe;
    SQLite, a case file written anew (in /dev/shm where there is one)

Each run times the two builds one right after the other, the first of the
pair taken in turn, so that a load that comes and goes on a shared machine
falls on both; the ratio shown is the median of the runs' ratios (this
build's wall time over the other's), beside the median times.
"""

import os
import statistics
import sys

import ratios_bench

TARGET_WITHIN = 0.05  # this build's time within 5% of the other's


def run(build, work, runs, path, other_build, only=None):
    """Prints the section's table; returns True when every format is within the target.
    only: the formats to time, by the first word of their names (csv, json, timesketch, sqlite); all when None."""
    ours = os.path.join(build, "brindlewick-export")
    theirs = os.path.join(os.path.abspath(other_build), "brindlewick-export")
    if not os.access(theirs, os.X_OK):
        raise RuntimeError("%s not found" % theirs)
    # The case file in memory where there is a tmpfs: the disk's speed and
    # room (a case of 1,000,000 records takes over 1 GiB) stay out of the ratio.
    memory = "/dev/shm"
    case = os.path.join(memory if os.path.isdir(memory) else work, "against-%d.sqlite" % os.getpid())

    def sqlite(program):
        if os.path.exists(case):
            os.remove(case)
        try:
            return ratios_bench._run([program, "--format", "sqlite", "-o", case, path], False)
        finally:
            if os.path.exists(case):
                os.remove(case)

    jobs = [
        ("CSV, /dev/null", lambda program: ratios_bench._run([program, path], False)),
        ("CSV, pipe", lambda program: ratios_bench._run([program, path], True)),
        ("JSON lines, /dev/null", lambda program: ratios_bench._run([program, "--format", "jsonl", path], False)),
        ("Timesketch, pipe", lambda program: ratios_bench._run([program, "--format", "timesketch", path], True)),
        ("SQLite case file", sqlite),
    ]
    if only:
        jobs = [job for job in jobs if job[0].split()[0].rstrip(",").lower() in only]
    times = {name: ([], [], []) for name, _ in jobs}
    print("timing the export against %s ..." % theirs, file=sys.stderr, flush=True)
    for run_number in range(runs):
        for name, job in jobs:
            if run_number % 2 == 0:
                mine, other = job(ours)[0], job(theirs)[0]
            else:
                other, mine = job(theirs)[0], job(ours)[0]
            times[name][0].append(mine)
            times[name][1].append(other)
            times[name][2].append(mine / other)
    print()
    print("brindlewick-export against %s, 1,000,000 records; medians of %d paired runs" % (theirs, runs))
    print("  %-24s %10s %10s %10s  %s" % ("format", "this", "other", "ratio", "within 5%"))
    met = True
    for name, _ in jobs:
        mine, other, ratios = times[name]
        ratio = statistics.median(ratios)
        within = ratio <= 1 + TARGET_WITHIN
        met = met and within
        print("  %-24s %9.3fs %9.3fs %9.3fx  %s" % (name, statistics.median(mine), statistics.median(other), ratio,
                                                   "met" if within else "MISSED"))
        print("  %-24s ratios: %s" % ("", " ".join("%.3f" % r for r in ratios)))
    return met
