"""The carving section of bench/compare: scan rate against cat, and precision.

Two generated files of the same size (default 2 GiB) under the work folder: one
of random bytes holding records at known offsets (bw-generate-carve lists
them), one of random bytes alone. Both are read once before timing, so that
they lie in the page cache (the machine needs twice their size free). Then
`cat FILE > /dev/null` and the carving scan (bw-carve, and the export's
--carve when that program is built) run --runs times each, in alternation.
"""

import os
import statistics
import subprocess
import sys
import time

CARVE_SIZE = 2 << 30
PLANTED = 10_000
TARGET_RATE = 1e9   # bytes a second


def _generate(build, work, name, size, records, seed):
    path = os.path.join(work, name)
    listing = path + ".list"
    generator = os.path.join(build, "bench", "bw-generate-carve")
    stale = not os.path.exists(path) or os.path.getsize(path) != size or \
        os.path.getmtime(path) < os.path.getmtime(generator)
    if stale:
        print("generating %s ..." % name, file=sys.stderr, flush=True)
        subprocess.run([generator, "--out", path + ".part", "--size", str(size), "--records", str(records),
                        "--list", listing, "--seed", str(seed)], check=True)
        os.replace(path + ".part", path)
    with open(listing) as f:
        planted = [tuple(int(v) for v in line.split()) for line in f if line.strip()]
    return path, planted


def _warm(path):
    with open(path, "rb") as f:
        while f.read(16 << 20):
            pass


def _time(command, out_path):
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        done = subprocess.run(command, stdout=out, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (command[0], done.returncode, done.stderr.decode()[:200]))
    return wall


def _found(out_path):
    with open(out_path) as f:
        return [tuple(int(v) for v in line.split()) for line in f if line.strip()]


def run(build, work, runs, size=CARVE_SIZE):
    """Prints the section's table; returns True when every target is met."""
    carve = os.path.join(build, "bench", "bw-carve")
    for needed in (carve, os.path.join(build, "bench", "bw-generate-carve")):
        if not os.access(needed, os.X_OK):
            raise RuntimeError("%s not found: build with the bench preset" % needed)
    files = [("planted", *_generate(build, work, "carve-planted.bin", size, PLANTED, 1)),
             ("random", *_generate(build, work, "carve-random.bin", size, 0, 99))]
    readers = [("cat", lambda path: ["/bin/cat", path]), ("bw-carve", lambda path: [carve, path])]
    results = {}
    for label, path, _ in files:
        _warm(path)
        for name, _ in readers:
            results[(label, name)] = []
    print("timing carving ...", file=sys.stderr, flush=True)
    for _ in range(runs):
        for label, path, _ in files:
            for name, command in readers:
                out = os.path.join(work, "carve-%s-%s.out" % (label, name)) if name != "cat" else os.devnull
                results[(label, name)].append(_time(command(path), out))

    print()
    print("Carving %s bytes (%.1f GiB) in the page cache; median of %d runs" % (format(size, ","), size / (1 << 30),
                                                                                runs))
    print("  %-8s %-10s %10s %12s %14s" % ("file", "reader", "time", "rate", "vs cat"))
    medians = {}
    for label, path, _ in files:
        for name, _ in readers:
            medians[(label, name)] = statistics.median(results[(label, name)])
        for name, _ in readers:
            wall = medians[(label, name)]
            print("  %-8s %-10s %8.3f s %9.2f GB/s %13.2fx" % (label, name, wall, size / wall / 1e9,
                                                            wall / medians[(label, "cat")]))

    planted = files[0][2]
    found = _found(os.path.join(work, "carve-planted-bw-carve.out"))
    missed = sorted(set(planted) - set(found))
    extra = sorted(set(found) - set(planted))
    twice = len(found) - len(set(found))
    noise = _found(os.path.join(work, "carve-random-bw-carve.out"))
    rate = size / medians[("planted", "bw-carve")]
    rows = [
        ("carving rate, planted file: >= 1 GB/s", "%.2f GB/s" % (rate / 1e9), rate >= TARGET_RATE),
        ("every planted record found (%s)" % format(len(planted), ","),
         "%d missed" % len(missed), not missed),
        ("nothing else reported, nothing twice", "%d extra, %d twice" % (len(extra), twice), not extra and not twice),
        ("random bytes alone: no record", "%d found" % len(noise), not noise),
    ]
    print("Carving targets")
    width = max(len(r[0]) for r in rows)
    for text, value, met in rows:
        print("  %-*s %20s  %s" % (width, text, value, "met" if met else "MISSED"))
    return all(r[2] for r in rows)
