#!/usr/bin/env python3
"""The disk-image source and the carver on images built from Debian tools, and
brindlewick-export --image / --carve on the same images.

    image_tests.py --probe BW_IMAGE_PROBE --export BRINDLEWICK_EXPORT --work DIR --samples DIR

Prints "skipped: REASON" and exits 0 when the samples or a tool are missing.
"""

import argparse
import csv
import io
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_images  # noqa: E402

TIMEOUT = 60


def fnv1a(data):
    value = 14695981039346656037
    for byte in data:
        value = ((value ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % value


def probe(program, image, carve=False):
    command = [program, image] + (["--carve"] if carve else [])
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    files, carved, systems = [], [], []
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "file":
            partition, inode, deleted, length, digest, path = rest.split(" ", 5)
            files.append({"partition": int(partition), "inode": int(inode), "deleted": deleted == "1",
                          "length": int(length), "digest": digest, "path": path})
        elif kind == "carved":
            offset, length = rest.split()
            carved.append((int(offset), int(length)))
        elif kind == "fs":
            systems.append(rest)
    return done.returncode, files, carved, systems, done.stderr.decode("utf-8", "replace")


class Checker:
    def __init__(self):
        self.failures = []

    def check(self, condition, text):
        if not condition:
            self.failures.append(text)


def deleted_name(path):
    # FAT keeps a deleted short name without its first letter.
    folder, _, name = path.rpartition("/")
    return folder + "/_" + name[1:]


def export(program, *arguments):
    """(exit status, CSV rows as dicts, standard error)."""
    done = subprocess.run([program, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    text = done.stdout.decode("utf-8", "replace")
    rows = list(csv.DictReader(io.StringIO(text, newline=""))) if text else []
    return done.returncode, rows, done.stderr.decode("utf-8", "replace")


def record_keys(rows):
    """What identifies a record within its file, and what it says."""
    return sorted((r["record_type"], int(r["offset"]), r["location"], r["primary_time"], r["secondary_time"],
                   r["state"]) for r in rows)


def check_exports(checks, program, args, fat, ntfs, e01, wiped):
    sample_rows = {}
    for name in make_images.SAMPLES:
        status, rows, errors = export(program, os.path.join(args.samples, name))
        checks.check(status == 0 and rows, "export of the sample %s: exit %d, %s" % (name, status, errors))
        sample_rows[name] = record_keys(rows)

    # Every record of every store, with its user, store kind and deletion.
    status, rows, errors = export(program, "--image", fat["path"])
    checks.check(status == 0, "export --image FAT: exit %d, %s" % (status, errors.strip()))
    by_file = {}
    for row in rows:
        by_file.setdefault(row["fs_path"], []).append(row)
    checks.check(len(by_file) == len(fat["files"]), "export --image FAT: files %r" % sorted(by_file))
    for fs_path, sample, kind, user in fat["files"]:
        deleted = fs_path == fat["deleted"]
        shown = deleted_name("/" + fs_path) if deleted else "/" + fs_path
        found = [rows for path, rows in by_file.items() if path.lower() == shown.lower()]
        if len(found) != 1:
            checks.failures.append("export --image FAT: no records of %s" % shown)
            continue
        got = found[0]
        checks.check(record_keys(got) == sample_rows[sample], "export --image FAT: records of %s differ from %s" % (
            shown, sample))
        facts = {(r["store"], r["user"], r["file_deleted"], r["carved"], r["image"], r["partition_offset"])
                 for r in got}
        expected = {(kind, user, "yes" if deleted else "no", "no", fat["path"], str(fat["partition_offset"]))}
        checks.check(facts == expected, "export --image FAT: %s says %r, expected %r" % (shown, facts, expected))
        checks.check(len({r["inode"] for r in got}) == 1 and int(got[0]["inode"]) > 0,
                     "export --image FAT: inode of %s" % shown)

    # The E01 gives the same export, but for the image's name.
    status, e01_rows, errors = export(program, "--image", e01)
    checks.check(status == 0, "export --image E01: exit %d, %s" % (status, errors.strip()))
    for row in e01_rows:
        row["image"] = fat["path"] if row["image"] == e01 else "E01?" + row["image"]
    checks.check(e01_rows == rows, "export --image E01: %d rows differ from the raw image's %d" % (
        len(e01_rows), len(rows)))

    status, rows, errors = export(program, "--image", ntfs["path"])
    checks.check(status == 0 and record_keys(rows) == sample_rows[ntfs["sample"]]
                 and {(r["fs_path"], r["partition_offset"], r["file_deleted"]) for r in rows} == {
                     (ntfs["fs_path"], "0", "no")} and int(rows[0]["inode"]) >= 64,
                 "export --image NTFS: exit %d, %d rows, %s" % (status, len(rows), errors.strip()))

    # Carved from the wiped file's free clusters, and from the image as a
    # plain file: the sample's records at their absolute offsets.
    expected = sorted((t, o + wiped["offset"], loc, p, s2) for t, o, loc, p, s2, _ in sample_rows[wiped["sample"]])
    for label, arguments in (("--image --carve", ["--image", wiped["path"], "--carve"]),
                             ("--carve FILE", ["--carve", wiped["path"]])):
        status, rows, errors = export(program, *arguments)
        got = sorted((r["record_type"], int(r["offset"]), r["location"], r["primary_time"], r["secondary_time"])
                     for r in rows)
        checks.check(status == 0, "export %s: exit %d, %s" % (label, status, errors.strip()))
        checks.check(got == expected, "export %s: %d records carved, expected %d" % (label, len(got), len(expected)))
        checks.check({(r["state"], r["carved"]) for r in rows} == {("carved", "yes")},
                     "export %s: states %r" % (label, {(r["state"], r["carved"]) for r in rows}))

    for name, image in make_images.damaged(args.work, fat["path"]):
        try:
            status, _, errors = export(program, "--image", image, "--carve")
        except subprocess.TimeoutExpired:
            checks.failures.append("export --image %s: no answer in %d s" % (name, TIMEOUT))
            continue
        lines = [line for line in errors.splitlines() if line.strip()]
        checks.check(status == 1 and lines and all(line.startswith("brindlewick-export: ") and image in line
                                                   for line in lines),
                     "export --image %s: exit %d, %r" % (name, status, lines))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--export", help="brindlewick-export, to check its --image and --carve too")
    parser.add_argument("--work", required=True)
    parser.add_argument("--samples", required=True)
    args = parser.parse_args()
    if not os.path.isdir(args.samples):
        print("skipped: no samples at %s (the real samples come from the team's shared folder: ../shared/samples/real beside the checkout)" % args.samples)
        return 0
    os.makedirs(args.work, exist_ok=True)
    digests = {}
    for name in make_images.SAMPLES:
        with open(os.path.join(args.samples, name), "rb") as f:
            digests[name] = fnv1a(f.read())
    checks = Checker()
    try:
        fat = make_images.fat_profile(args.work, args.samples)
        ntfs = make_images.ntfs_single(args.work, args.samples)
        e01 = make_images.e01_of(fat["path"], args.work)
        wiped = make_images.carve_case(args.work, args.samples)
    except make_images.MissingTool as missing:
        print("skipped: %s" % missing)
        return 0

    # Both profiles: every store once, the deleted one marked, by content.
    for label, image in (("raw", fat["path"]), ("E01", e01)):
        status, files, _, systems, errors = probe(args.probe, image)
        checks.check(status == 0, "%s FAT image: exit %d, %s" % (label, status, errors.strip()))
        checks.check(len(systems) == 1 and systems[0].startswith("%d fat32" % fat["partition_offset"]),
                     "%s FAT image: file systems %r" % (label, systems))
        expected = []
        for fs_path, sample, _, _ in fat["files"]:
            deleted = fs_path == fat["deleted"]
            shown = deleted_name("/" + fs_path) if deleted else "/" + fs_path
            expected.append((shown.lower(), deleted, digests[sample]))
        got = sorted((f["path"].lower(), f["deleted"], f["digest"]) for f in files)
        checks.check(got == sorted(expected), "%s FAT image: found\n  %s\nexpected\n  %s" % (
            label, "\n  ".join(map(str, got)), "\n  ".join(map(str, sorted(expected)))))
        checks.check(all(f["partition"] == fat["partition_offset"] and f["inode"] > 0 for f in files),
                     "%s FAT image: partition offsets or inodes %r" % (label, files))

    status, files, _, systems, errors = probe(args.probe, ntfs["path"])
    checks.check(status == 0 and systems == ["0 ntfs"], "NTFS image: exit %d, %r, %s" % (status, systems, errors))
    checks.check([(f["path"], f["deleted"], f["digest"]) for f in files] ==
                 [(ntfs["fs_path"], False, digests[ntfs["sample"]])], "NTFS image: found %r" % files)
    checks.check(all(f["inode"] >= 64 for f in files), "NTFS image: MFT entry %r" % files)

    # The wiped file: no file is found, its records are carved at their
    # absolute offsets, and nothing else is.
    with open(os.path.join(args.samples, wiped["sample"]), "rb") as f:
        sample = f.read()
    expected = [(wiped["offset"] + offset, length) for offset, length in make_images.record_offsets(sample)]
    status, files, carved, _, errors = probe(args.probe, wiped["path"], carve=True)
    checks.check(status == 0, "wiped image: exit %d, %s" % (status, errors))
    checks.check(files == [], "wiped image: files found %r" % files)
    checks.check(sorted(carved) == expected, "wiped image: carved %r, expected %r" % (carved, expected))
    # The profile image's free space holds the deleted store's blocks.
    with open(os.path.join(args.samples, "mshist-index.dat"), "rb") as f:
        deleted_records = len(make_images.record_offsets(f.read()))
    status, _, carved, _, _ = probe(args.probe, fat["path"], carve=True)
    checks.check(status == 0 and len(carved) == deleted_records,
                 "FAT image: %d records carved from free space (expected %d), exit %d" % (
                     len(carved), deleted_records, status))

    for name, image in make_images.damaged(args.work, fat["path"]):
        try:
            status, files, _, _, errors = probe(args.probe, image, carve=True)
        except subprocess.TimeoutExpired:
            checks.failures.append("%s: no answer in %d s" % (name, TIMEOUT))
            continue
        lines = [line for line in errors.splitlines() if line.strip()]
        checks.check(status == 1, "%s: exit %d (expected 1), %s" % (name, status, errors.strip()))
        checks.check(lines and all(image in line for line in lines),
                     "%s: every error line names the image: %r" % (name, lines))
        print("%s: %s" % (name, lines[0] if lines else "(no message)"))

    if args.export:
        check_exports(checks, args.export, args, fat, ntfs, e01, wiped)

    for failure in checks.failures:
        print("FAILED: " + failure)
    if checks.failures:
        return 1
    print("image sources: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
