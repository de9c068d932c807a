"""The ratios section of bench/compare: each job against its floor, or against
itself on fewer processors, measured in pairs in one run.

    listing, 1,000,000 records   brindlewick -i:7f -cac      vs bw-floor: the index file read whole into
                                                             one fresh block, then its output a write
                                                             per line (/dev/null, pipe)
    export CSV, 1,000,000        on 4 processors (taskset)   vs on 1: wall time, and CPU time
    --image --carve, 1 GiB FAT32 nearly free raw image       vs --carve of the same bytes as a plain file
    SQLite, 1,000,000            --format sqlite             vs sqlite3 building the same rows
    Timesketch, 1,000,000        --format timesketch, pipe   vs cat of its output to a pipe
    export CSV, 1,000,000        on 1 processor              vs the same again: the machine's noise

The last pair times one program against itself: its ratio should be 1, and
the spread of its runs' ratios (shown for every pair) is how far apart two
runs of the same work fall on this machine at this time. A ratio nearer its
target than that spread has not been told from noise.

Each run times the two sides of a pair one right after the other, in
alternation with the other pairs, so that a load that comes and goes on a
shared machine falls on both, and in turn which side goes first (but SQLite,
whose floor copies the database ours makes): the first run after a pair of
heavy writes is slower (the image pair right after the SQLite pair took 1.30x
the plain carve with ours first and 1.08x with the plain carve first, medians
of 5). The ratio shown is the median of the runs' ratios, beside the median
times. CPU time is the child's user and system
time (wait4), all its threads.
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

TARGET_LISTING_OVER_FLOOR = 1.2
TARGET_CORES_SPEEDUP = 3.0
TARGET_CORES_CPU = 1.2
TARGET_IMAGE_CARVE_OVER_PLAIN = 1.3
CORES = 4
TASKSET = shutil.which("taskset") or "/usr/bin/taskset"


def _run(command, to_pipe, env=None, stdout_path=None):
    """(wall seconds, CPU seconds, bytes drained or None) of one run."""
    null_in = os.open(os.devnull, os.O_RDONLY)
    out = os.open(stdout_path or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    errors = os.open(os.devnull, os.O_WRONLY)
    drain = None
    try:
        if to_pipe:
            read_end, write_end = os.pipe()
            count_read, count_write = os.pipe()
            drain = os.posix_spawn("/usr/bin/wc", ["wc", "-c"], os.environ,
                                   file_actions=[(os.POSIX_SPAWN_DUP2, read_end, 0),
                                                 (os.POSIX_SPAWN_DUP2, count_write, 1)])
            os.close(read_end)
            os.close(count_write)
            target = write_end
        else:
            target = out
        # Untimed: the writeback of what an earlier run wrote (the SQLite
        # pair's databases, a gigabyte and more) would otherwise fall on
        # whichever run comes next.
        os.sync()
        start = time.perf_counter()
        pid = os.posix_spawn(command[0], command, env or os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, null_in, 0), (os.POSIX_SPAWN_DUP2, target, 1),
                                           (os.POSIX_SPAWN_DUP2, errors, 2)])
        if to_pipe:
            os.close(write_end)
        _, status, usage = os.wait4(pid, 0)
        drained = None
        if drain is not None:
            os.waitpid(drain, 0)
            drained = int(os.read(count_read, 100).split()[0])
            os.close(count_read)
        wall = time.perf_counter() - start
    finally:
        os.close(null_in)
        os.close(out)
        os.close(errors)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError("%s failed (exit %d)" % (" ".join(command), code))
    return wall, usage.ru_utime + usage.ru_stime, drained


def _both(ours, theirs, swapped):
    """(ours, theirs), each timed by its callable one right after the other:
    ours first, or theirs first when swapped."""
    if swapped:
        second = theirs()
        return ours(), second
    first = ours()
    return first, theirs()


def _processors():
    allowed = sorted(os.sched_getaffinity(0))
    return allowed[:CORES], allowed[:1]


def run(build, work, runs, listing_profile, listing_path):
    """Prints the section's table; returns True when every target is met."""
    import carve_bench
    listing = os.path.join(build, "brindlewick")
    floor = os.path.join(build, "bench", "bw-floor")
    export = os.path.join(build, "brindlewick-export")
    export_image = os.path.join(build, "brindlewick-export-image")
    env = dict(os.environ, USERPROFILE=listing_profile)

    # What each program writes, once, for the floors and the checks.
    listed = os.path.join(work, "ratios-listing.txt")
    _run([listing, "-i:7f", "-cac"], False, env, listed)
    listed_bytes = os.path.getsize(listed)
    timesketch = os.path.join(work, "ratios-timesketch.jsonl")
    _run([export, "--format", "timesketch", listing_path], False, stdout_path=timesketch)
    timesketch_bytes = os.path.getsize(timesketch)
    database = os.path.join(work, "ratios.sqlite")
    if os.path.exists(database):
        os.remove(database)
    _run([export, "--format", "sqlite", "-o", database, listing_path], False)
    many, one = _processors()
    many_set = ",".join(str(p) for p in many)
    raw = carve_bench._image(build, work)[0] if os.access(export_image, os.X_OK) else None
    sqlite3_program = shutil.which("sqlite3")

    import timeline_bench

    def sqlite_pair(swapped):
        # Always ours first: the floor copies the database it makes.
        if os.path.exists(database):
            os.remove(database)
        ours = _run([export, "--format", "sqlite", "-o", database, listing_path], False)
        os.sync()
        floor_time = timeline_bench._time_rebuild(sqlite3_program, database, database + ".copy")
        return ours, (floor_time, None, None)

    pairs = [
        ("listing 1,000,000 records, /dev/null", "read + bw-floor",
         lambda swapped: _both(lambda: _run([listing, "-i:7f", "-cac"], False, env),
                               lambda: _run([floor, "--read", listing_path, listed], False), swapped),
         TARGET_LISTING_OVER_FLOOR, "wall"),
        ("listing 1,000,000 records, pipe", "read + bw-floor",
         lambda swapped: _both(lambda: _run([listing, "-i:7f", "-cac"], True, env),
                               lambda: _run([floor, "--read", listing_path, listed], True), swapped),
         TARGET_LISTING_OVER_FLOOR, "wall"),
        ("export CSV 1,000,000, %d processors vs 1" % len(many), "1 processor",
         lambda swapped: _both(lambda: _run([TASKSET, "-c", many_set, export, listing_path], False),
                               lambda: _run([TASKSET, "-c", str(one[0]), export, listing_path], False), swapped),
         None, "cores"),
        ("export CSV 1,000,000, 1 processor", "the same again",
         lambda swapped: _both(lambda: _run([TASKSET, "-c", str(one[0]), export, listing_path], False),
                               lambda: _run([TASKSET, "-c", str(one[0]), export, listing_path], False), swapped),
         None, "wall"),
        ("Timesketch 1,000,000, pipe", "cat of its output",
         lambda swapped: _both(lambda: _run([export, "--format", "timesketch", listing_path], True),
                               lambda: _run(["/bin/cat", timesketch], True), swapped),
         None, "wall"),
    ]
    if sqlite3_program:
        pairs.append(("SQLite 1,000,000", "sqlite3 copying its rows", sqlite_pair, None, "wall"))
    if raw is not None:
        pairs.append(("--image --carve, 1 GiB FAT32 raw", "--carve of it as a file",
                      lambda swapped: _both(lambda: _run([export_image, "--image", raw, "--carve"], False),
                                            lambda: _run([export_image, "--carve", raw], False), swapped),
                      TARGET_IMAGE_CARVE_OVER_PLAIN, "wall"))
        carve_bench._warm(raw)
    results = {pair[0]: [] for pair in pairs}
    lost = []
    print("timing the ratios ...", file=sys.stderr, flush=True)
    for run_number in range(runs):
        for name, _, timed, _, _ in pairs:
            ours, theirs = timed(run_number % 2 == 1)
            results[name].append((ours, theirs))
            if name.startswith("listing") and ours[2] is not None and ours[2] != listed_bytes:
                lost.append((name, ours[2], listed_bytes))
            if name.startswith("Timesketch") and ours[2] is not None and ours[2] != timesketch_bytes:
                lost.append((name, ours[2], timesketch_bytes))
        print("ratios: run %d of %d done" % (run_number + 1, runs), file=sys.stderr, flush=True)
    for left in (database + ".copy", database + ".copy.sql"):
        if os.path.exists(left):
            os.remove(left)

    print()
    print("Each job against its floor, in pairs timed one after the other; %d runs, medians" % runs)
    print("  %-42s %-26s %9s %9s %9s  %s" % ("job", "against", "ours", "floor", "ratio", "runs' ratios"))
    rows = []
    for name, against, _, target, kind in pairs:
        values = results[name]
        ours = statistics.median(v[0][0] for v in values)
        theirs = statistics.median(v[1][0] for v in values)
        if kind == "cores":
            speedups = [v[1][0] / v[0][0] for v in values]
            cpus = [v[0][1] / v[1][1] for v in values]
            speedup = statistics.median(speedups)
            cpu = statistics.median(cpus)
            print("  %-42s %-26s %7.3f s %7.3f s %8.2fx  %.2f-%.2fx faster" % (name, against, ours, theirs, speedup,
                                                                            min(speedups), max(speedups)))
            print("  %-42s %-26s %7.3f s %7.3f s %8.2fx  %.2f-%.2fx the CPU time" % (
                "  its CPU time", "", statistics.median(v[0][1] for v in values),
                statistics.median(v[1][1] for v in values), cpu, min(cpus), max(cpus)))
            rows.append(("export CSV, %d processors: >= %gx faster than 1" % (len(many), TARGET_CORES_SPEEDUP),
                         "%.2fx" % speedup, speedup >= TARGET_CORES_SPEEDUP))
            rows.append(("export CSV, %d processors: <= %gx the CPU time of 1" % (len(many), TARGET_CORES_CPU),
                         "%.2fx" % cpu, cpu <= TARGET_CORES_CPU))
            continue
        ratios = [v[0][0] / v[1][0] for v in values]
        over = statistics.median(ratios)
        print("  %-42s %-26s %7.3f s %7.3f s %8.2fx  %.2f-%.2fx" % (name, against, ours, theirs, over, min(ratios),
                                                                     max(ratios)))
        if target is None:
            rows.append(("%s / %s (no target)" % (name, against), "%.2fx" % over, None))
        else:
            rows.append(("%s: <= %gx %s" % (name, target, against), "%.2fx" % over, over <= target))
    for name, drained, expected in lost:
        rows.append(("%s: output unchanged" % name, "%d of %d bytes" % (drained, expected), False))
    print("Ratio targets")
    width = max(len(r[0]) for r in rows)
    for text, value, met in rows:
        print("  %-*s %10s  %s" % (width, text, value, "-" if met is None else "met" if met else "MISSED"))
    return all(r[2] is not False for r in rows)
