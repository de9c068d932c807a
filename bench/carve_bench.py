"""The carving section of bench/compare: scan rate against cat, and precision.

Two generated files of the same size (default 2 GiB) under the work folder: one
of random bytes holding records at known offsets (bw-generate-carve lists
them), one of random bytes alone. Both are read once before timing, so that
they lie in the page cache (the machine needs twice their size free). Then
`cat FILE > /dev/null` and the carving scan (bw-carve, and the export's
--carve when that program is built) run --runs times each, in alternation.
"""

import os
import shutil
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


# The image holds no index file, only records in its free space: a search
# without the carve says so and exits 1, which is its right answer here.
NOTHING_FOUND = "no index file found"


def _time(command, out_path):
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        done = subprocess.run(command, stdout=out, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
    nothing_found = done.returncode == 1 and NOTHING_FOUND in done.stderr.decode(errors="replace")
    if done.returncode != 0 and not ("--carve" not in command and nothing_found):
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


IMAGE_SIZE = 1 << 30
TARGET_IMAGE_RATE = 3e9       # bytes a second, raw image in the page cache
TARGET_IMAGE_OVER_PLAIN = 1.5


def _image(build, work):
    """A 1 GiB FAT32 raw image, nearly all free, its free space random bytes
    with records planted in it, and the same image as an E01."""
    raw = os.path.join(work, "carve-image-fat32.raw")
    generator = os.path.join(build, "bench", "bw-generate-carve")
    if not os.path.exists(raw) or os.path.getmtime(raw) < os.path.getmtime(generator):
        print("generating the carving image ...", file=sys.stderr, flush=True)
        subprocess.run([generator, "--out", raw + ".part", "--size", str(IMAGE_SIZE), "--records", "5000",
                        "--list", raw + ".list", "--seed", "3"], check=True)
        # mkfs.vfat writes only the file system's own structures: the rest
        # keeps the planted bytes, as free clusters.
        subprocess.run(["mkfs.vfat", "-F", "32", raw + ".part"], check=True, stdout=subprocess.DEVNULL)
        os.replace(raw + ".part", raw)
    e01 = os.path.join(work, "carve-image-fat32.E01")
    if not os.path.exists(e01) or os.path.getmtime(e01) < os.path.getmtime(raw):
        print("acquiring it as E01 ...", file=sys.stderr, flush=True)
        if os.path.exists(e01):
            os.remove(e01)
        subprocess.run(["ewfacquire", "-u", "-q", "-c", "deflate:fast", "-t", e01[:-4], raw], check=True,
                       stdout=subprocess.DEVNULL)
    return raw, e01


TARGET_STACK_OVER_REFERENCE = 1.10   # carving through the stack of layers, against an earlier build's


def run_image(build, work, runs, reference=None):
    """Carving through a disk image against carving it as a plain file; the
    E01 beside ewfexport decompressing it; with reference (an earlier build's
    brindlewick-export-image), the same search and carve by both in one run.
    Prints the table; True when met."""
    export = os.path.join(build, "brindlewick-export-image")
    for tool in ("mkfs.vfat", "ewfacquire", "ewfexport"):
        if shutil.which(tool) is None:
            print("image carving section skipped: %s is not installed" % tool)
            return True
    raw, e01 = _image(build, work)
    out = os.path.join(work, "carve-image.out")
    readers = [
        ("cat raw", ["/bin/cat", raw], os.devnull),
        ("carve raw as a plain file", [export, "--carve", raw], out),
        ("search raw (no carve)", [export, "--image", raw], out),
        ("search and carve raw", [export, "--image", raw, "--carve"], out),
        ("ewfexport E01 to raw", ["ewfexport", "-u", "-q", "-f", "raw", "-t", "-", e01], os.devnull),
        ("search E01 (no carve)", [export, "--image", e01], out),
        ("search and carve E01", [export, "--image", e01, "--carve"], out),
    ]
    if reference:
        readers += [("reference: search raw", [reference, "--image", raw], out),
                    ("reference: search and carve", [reference, "--image", raw, "--carve"], out)]
    for path in (raw, e01):
        _warm(path)
    results = {name: [] for name, _, _ in readers}
    print("timing carving through images ...", file=sys.stderr, flush=True)
    for _ in range(runs):
        for name, command, sink in readers:
            results[name].append(_time(command, sink))
    medians = {name: statistics.median(values) for name, values in results.items()}

    print()
    print("Carving through a disk image: %s bytes (1 GiB) FAT32, nearly all free, in the page cache; "
          "median of %d runs" % (format(IMAGE_SIZE, ","), runs))
    print("  %-28s %10s %12s" % ("reader", "time", "rate"))
    for name, _, _ in readers:
        print("  %-28s %8.3f s %9.2f GB/s" % (name, medians[name], IMAGE_SIZE / medians[name] / 1e9))
    carve_raw = medians["search and carve raw"] - medians["search raw (no carve)"]
    carve_e01 = medians["search and carve E01"] - medians["search E01 (no carve)"]
    print("  %-28s %8.3f s %9.2f GB/s" % ("carve part of raw (difference)", carve_raw, IMAGE_SIZE / carve_raw / 1e9))
    print("  %-28s %8.3f s %9.2f GB/s" % ("carve part of E01 (difference)", carve_e01, IMAGE_SIZE / carve_e01 / 1e9))
    plain = medians["carve raw as a plain file"]
    rows = [
        ("raw image, search and carve: >= 3 GB/s", medians["search and carve raw"]),
        ("raw image, carve part: >= 3 GB/s", carve_raw),
    ]
    table = [(text, "%.2f GB/s" % (IMAGE_SIZE / wall / 1e9), IMAGE_SIZE / wall >= TARGET_IMAGE_RATE)
             for text, wall in rows]
    for text, wall in (("raw image, search and carve / plain file: <= 1.5x", medians["search and carve raw"]),
                       ("raw image, carve part / plain file: <= 1.5x", carve_raw)):
        table.append((text, "%.2fx" % (wall / plain), wall / plain <= TARGET_IMAGE_OVER_PLAIN))
    if reference:
        before = medians["reference: search and carve"]
        before_carve = before - medians["reference: search raw"]
        table.append(("raw, search and carve / the reference build's: <= 1.10x", "%.3fx" % (
            medians["search and carve raw"] / before), medians["search and carve raw"] / before <= TARGET_STACK_OVER_REFERENCE))
        table.append(("raw, carve part / the reference build's: <= 1.10x", "%.3fx" % (carve_raw / before_carve),
                      carve_raw / before_carve <= TARGET_STACK_OVER_REFERENCE))
    table.append(("E01, search and carve, beside ewfexport (no target)", "%.2f vs %.2f GB/s" % (
        IMAGE_SIZE / medians["search and carve E01"] / 1e9, IMAGE_SIZE / medians["ewfexport E01 to raw"] / 1e9), True))
    print("Image carving targets")
    width = max(len(r[0]) for r in table)
    for text, value, met in table:
        print("  %-*s %20s  %s" % (width, text, value, "met" if met else "MISSED"))
    return all(r[2] for r in table)
