"""The --log section of bench/compare: what keeping the run's log costs.

--log hashes every evidence file and the media read through each image. It
may cost at most 15% over the slower of two things measured side by side on
the same bytes in the page cache: the same run without --log, and
`openssl dgst -md5` of the file named (the slowest digest the log takes, done
by a tool made for it). Three cases: a 1 GiB plain file with --carve, and a
1 GiB FAT32 raw image and its E01 with --image --carve (the images of the
carving section, nearly all free space of random bytes, so the carve reads
almost the whole media).
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

import carve_bench

PLAIN_SIZE = 1 << 30
TARGET = 1.15


def _time(command, allowed=(0,)):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if done.returncode not in allowed:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), done.returncode, done.stderr.decode()[:300]))
    return wall


def run(build, work, runs):
    """Prints the section's table; returns True when every ratio is within its bound."""
    export = os.path.join(build, "brindlewick-export-image")
    openssl = shutil.which("openssl")
    if openssl is None or not os.access(export, os.X_OK):
        print("log section skipped: needs openssl and %s" % export)
        return True
    plain, _ = carve_bench._generate(build, work, "log-plain.bin", PLAIN_SIZE, 2000, 7)
    raw, e01 = carve_bench._image(build, work)
    log = os.path.join(work, "log-bench.json")
    cases = [
        ("plain file, --carve", plain, ["--carve", plain]),
        ("raw image, --image --carve", raw, ["--image", raw, "--carve"]),
        ("E01 image, --image --carve", e01, ["--image", e01, "--carve"]),
    ]
    for _, named, _ in cases:
        carve_bench._warm(named)
    carve_bench._warm(raw)
    results = {}
    print("timing --log ...", file=sys.stderr, flush=True)
    for _ in range(runs):
        # In alternation, so that a noisy moment of the machine touches all three alike.
        for label, named, arguments in cases:
            base = [export, *arguments, "-o", os.devnull, "--force"]
            results.setdefault((label, "without --log"), []).append(_time(base))
            results.setdefault((label, "with --log"), []).append(_time(base + ["--log", log]))
            results.setdefault((label, "openssl dgst -md5"), []).append(_time([openssl, "dgst", "-md5", named]))
    medians = {key: statistics.median(values) for key, values in results.items()}

    print()
    print("What --log costs, in the page cache; median of %d runs" % runs)
    print("  %-28s %14s %14s %18s %8s" % ("case", "without --log", "with --log", "openssl dgst -md5", "ratio"))
    met = True
    for label, _, _ in cases:
        without = medians[(label, "without --log")]
        with_log = medians[(label, "with --log")]
        md5 = medians[(label, "openssl dgst -md5")]
        ratio = with_log / max(without, md5)
        ok = ratio <= TARGET
        met = met and ok
        print("  %-28s %12.3f s %12.3f s %16.3f s %7.2fx  %s" % (label, without, with_log, md5, ratio,
                                                                 "met" if ok else "MISSED"))
    print("  bound: with --log <= %.2f x the slower of the other two" % TARGET)
    return met


if __name__ == "__main__":
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-release")
    parser.add_argument("--work")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or os.path.join(build, "bench-work"))
    os.makedirs(work, exist_ok=True)
    sys.exit(0 if run(build, work, args.runs) else 1)
