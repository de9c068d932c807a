#!/usr/bin/env python3
"""The disk-image source and the carver on images built from Debian tools, and
brindlewick-export --image / --carve on the same images.

    image_tests.py --probe BW_IMAGE_PROBE --export BRINDLEWICK_EXPORT --work DIR --samples DIR

Prints "skipped: REASON" and exits 0 when the samples or a tool are missing.
"""

import argparse
import csv
import hashlib
import io
import json
import os
import pty
import random
import select
import shutil
import subprocess
import sys
import tty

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


def on_terminal(command, both):
    """What a pseudo-terminal shows standard error (and, with both, standard output too)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=slave if both else subprocess.DEVNULL,
                               stderr=slave)
    os.close(slave)
    data = b""
    while select.select([master], [], [], TIMEOUT)[0]:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    os.close(master)
    process.wait(timeout=TIMEOUT)
    return data

def export_text(program, *arguments):
    """(exit status, standard output as text, standard error)."""
    done = subprocess.run([program, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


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
        facts = {(r["store"], r["user"], r["file_deleted"], r["carved"], r["image"], r["partition_offset"],
                  r["partition_sector"]) for r in got}
        expected = {(kind, user, "yes" if deleted else "no", "no", fat["path"], str(fat["partition_offset"]),
                     str(fat["partition_offset"] // 512))}
        checks.check(facts == expected, "export --image FAT: %s says %r, expected %r" % (shown, facts, expected))
        checks.check(len({r["inode"] for r in got}) == 1 and int(got[0]["inode"]) > 0,
                     "export --image FAT: inode of %s" % shown)

    rows_of_fat = rows
    # One image an --image: a path after it is still a path.
    status, both, errors = export(program, "--image", fat["path"], os.path.join(args.samples, "mshist-index.dat"))
    checks.check(status == 0 and len(both) == len(rows) + len(sample_rows["mshist-index.dat"]),
                 "export --image FAT PATH: exit %d, %d rows; %s" % (status, len(both), errors.strip()))

    # The body file tells the copies of one store apart, and says which file was deleted.
    status, body, errors = export_text(program, "--format", "bodyfile", "--image", fat["path"])
    names = [line.split("|")[1] for line in body.splitlines()]
    checks.check(status == 0 and len(names) == len(rows) and len(set(names)) == len(names),
                 "export --image FAT --format bodyfile: %d names, %d distinct, %d records, %s" % (
                     len(names), len(set(names)), len(rows), errors.strip()))
    for row, name in zip(rows, names):
        deleted = row["file_deleted"] == "yes"
        says = ("(%s URL, record %s%s) %s@%s" % (
            row["store"], row["state"], ", file deleted" if deleted else "", row["source_path"], row["offset"]))
        if row["record_type"] == "URL" and says not in name:
            checks.failures.append("export --image FAT --format bodyfile: %r does not say %r" % (name, says))
            break

    # The E01 gives the same export, but for the image's name.
    status, e01_rows, errors = export(program, "--image", e01)
    checks.check(status == 0, "export --image E01: exit %d, %s" % (status, errors.strip()))
    for row in e01_rows:
        row["image"] = fat["path"] if row["image"] == e01 else "E01?" + row["image"]
        row["source_path"] = row["source_path"].replace(e01 + " / ", fat["path"] + " / ", 1)
    checks.check(e01_rows == rows, "export --image E01: %d rows differ from the raw image's %d" % (
        len(e01_rows), len(rows)))

    # Carving never repeats a record: the deleted store's blocks lie in free
    # space, and its records are exported once, from the file; --carve=all
    # carves the allocated space too, with the same result.
    for carve in ("--carve", "--carve=all"):
        status, carved_rows, errors = export(program, "--image", fat["path"], carve)
        again = [r for r in carved_rows if r["carved"] == "yes"]
        # The files' free blocks are not carved at all, so no record carved
        # from free space is left out as a repeat either.
        checks.check(status == 0 and carved_rows == rows and not again and
                     (carve == "--carve=all" or "repeat records" not in errors),
                     "export --image FAT %s: %d rows (%d carved), expected the %d of the files alone; %s" % (
                         carve, len(carved_rows), len(again), len(rows), errors.strip()))
        # Carving an E01 gives what carving its raw image gives.
        status, e01_carved, errors = export(program, "--image", e01, carve)
        for row in e01_carved:
            row["image"] = fat["path"] if row["image"] == e01 else "E01?" + row["image"]
            row["source_path"] = row["source_path"].replace(e01 + " / ", fat["path"] + " / ", 1)
        checks.check(status == 0 and e01_carved == carved_rows,
                     "export --image E01 %s: %d rows differ from the raw image's %d; %s" % (
                         carve, len(e01_carved), len(carved_rows), errors.strip()))
    # No file system the library knows (its boot sectors wiped): --carve=all
    # still carves the whole image, and finds every record the files held.
    with open(fat["path"], "rb") as f:
        blind = bytearray(f.read())
    start = fat["partition_offset"]
    for sector in (0, 6):  # the boot sector and its backup
        blind[start + sector * 512:start + (sector + 1) * 512] = bytes(512)
    blind[0:512] = bytes(512)  # and the partition table
    blind_path = os.path.join(args.work, "no-file-system.raw")
    with open(blind_path, "wb") as f:
        f.write(blind)
    status, blind_rows, errors = export(program, "--image", blind_path, "--carve=all")
    carved_keys = {(r["record_type"], r["location"], r["primary_time"], r["secondary_time"]) for r in blind_rows}
    file_keys = {(r["record_type"], r["location"], r["primary_time"], r["secondary_time"]) for r in rows}
    checks.check(status == 1 and blind_path in errors and file_keys <= carved_keys and
                 all(r["carved"] == "yes" for r in blind_rows),
                 "export --image (no file system) --carve=all: exit %d, %d rows, %d of %d records found; %s" % (
                     status, len(blind_rows), len(file_keys & carved_keys), len(file_keys), errors.strip()))
    status, _, errors = export(program, "--image", blind_path, "--carve")
    checks.check(status == 1 and blind_path in errors, "export --image (no file system) --carve: exit %d" % status)

    wiped_e01 = make_images.e01_of(wiped["path"], args.work)
    carved_by = {}
    for label, arguments in (("raw", ["--image", wiped["path"], "--carve"]),
                             ("E01", ["--image", wiped_e01, "--carve"]),
                             ("raw, all", ["--image", wiped["path"], "--carve=all"]),
                             ("E01, all", ["--image", wiped_e01, "--carve=all"])):
        status, got, errors = export(program, *arguments)
        checks.check(status == 0, "export --image wiped %s: exit %d, %s" % (label, status, errors.strip()))
        carved_by[label] = [{k: v for k, v in r.items() if k not in ("image", "source_path")} for r in got]
    checks.check(carved_by["raw"] == carved_by["E01"] and carved_by["raw"],
                 "carving the wiped image: E01 %d records, raw %d" % (len(carved_by["E01"]), len(carved_by["raw"])))
    checks.check(carved_by["raw, all"] == carved_by["E01, all"] and
                 [(r["offset"], r["location"]) for r in carved_by["raw, all"]] ==
                 [(r["offset"], r["location"]) for r in carved_by["raw"]],
                 "carving the whole wiped image: E01 %d records, raw %d, free space %d" % (
                     len(carved_by["E01, all"]), len(carved_by["raw, all"]), len(carved_by["raw"])))

    status, rows, errors = export(program, "--image", ntfs["path"])
    checks.check(status == 0 and record_keys(rows) == sample_rows[ntfs["sample"]]
                 and {(r["fs_path"], r["partition_offset"], r["file_deleted"]) for r in rows} == {
                     (ntfs["fs_path"], "0", "no")} and int(rows[0]["inode"]) >= 64,
                 "export --image NTFS: exit %d, %d rows, %s" % (status, len(rows), errors.strip()))

    # An index file whose first sector is zeroed, in an NTFS image and in its
    # E01: named with what failed, and every record carved from its bytes,
    # with its path and inode.
    zeroed = make_images.ntfs_header_zeroed(args.work, args.samples)
    zeroed_e01 = make_images.e01_of(zeroed["path"], args.work)
    expected = sorted((t, o, loc) for t, o, loc, _, _, _ in sample_rows[zeroed["sample"]])
    for label, image in (("raw", zeroed["path"]), ("E01", zeroed_e01)):
        status, rows, errors = export(program, "--image", image)
        got = sorted((r["record_type"], int(r["offset"]), r["location"]) for r in rows)
        checks.check(status == 1 and "%s / ntfs / index.dat (inode " % image in errors and
                     "index.dat (inode %s): header: no signature" % rows[0]["inode"] in errors and
                     "its 49152 bytes carved: %d records" % len(expected) in errors and got == expected and
                     {(r["state"], r["fs_path"], r["inode"] != "") for r in rows} == {("carved", "/index.dat", True)},
                     "export --image, header zeroed (%s): exit %d, %d of %d records, %s" % (
                         label, status, len(set(got) & set(expected)), len(expected), errors.strip()))

    # The index file's MFT entry zeroed: its name is reported with the
    # reason, and its file system carved whole finds every record.
    lost = make_images.ntfs_entry_zeroed(args.work, args.samples)
    status, rows, errors = export(program, "--image", lost["path"])
    got = {(r["record_type"], r["location"]) for r in rows}
    checks.check(status == 1 and "%s / ntfs / index.dat (inode " % lost["path"] in errors and
                 "metadata could not be read" in errors and
                 {(t, loc) for t, _, loc, _, _, _ in sample_rows[lost["sample"]]} <= got and
                 {r["state"] for r in rows} == {"carved"},
                 "export --image, MFT entry zeroed: exit %d, %d rows, %s" % (status, len(rows), errors.strip()))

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

    # Progress on a terminal: how far the carve is, in per cent of a known
    # total; none when the records go to that same terminal.
    for label, arguments in (("--image --carve", ["--image", wiped["path"], "--carve"]),
                             ("--carve FILE", ["--carve", wiped["path"]])):
        apart = on_terminal([program, *arguments, "-o", os.devnull], both=False)
        same = on_terminal([program, *arguments, "--format", "bodyfile"], both=True)
        checks.check(b"(100%" in apart and b"\r" in apart and b"brindlewick-export: 0 index files" in apart,
                     "export %s: progress on a terminal %r" % (label, apart[-300:]))
        # The line names the layer being read.
        if label == "--image --carve":
            checks.check((os.path.basename(wiped["path"]) + " / fat32 / carved: ").encode() in apart,
                         "export %s: the progress line names no layer %r" % (label, apart[-300:]))
        checks.check(b"\r" not in same and b"%)" not in same, "export %s: progress on the output's terminal %r" % (
            label, same[-300:]))

    # --log: the image's own hashes, and each index file's, inode and all.
    log = os.path.join(args.work, "image-run.json")
    if os.path.exists(log):
        os.remove(log)
    status, rows, errors = export(program, "--image", ntfs["path"], "--log", log)
    with open(log, "rb") as f:
        document = json.loads(f.read().decode("utf-8"))
    with open(ntfs["path"], "rb") as f:
        image_sha = hashlib.sha256(f.read()).hexdigest()
    with open(os.path.join(args.samples, ntfs["sample"]), "rb") as f:
        sample_sha = hashlib.sha256(f.read()).hexdigest()
    kinds = {source["kind"]: source for source in document["sources"]}
    image_source, index_source = kinds.get("disk image", {}), kinds.get("index file", {})
    checks.check(status == 0 and image_source.get("sha256") == image_sha and
                 index_source.get("sha256") == sample_sha and index_source.get("image") == ntfs["path"] and
                 index_source.get("inode") == int(rows[0]["inode"]) and
                 index_source.get("records", {}).get("live") == len(rows) - sum(r["state"] != "live" for r in rows),
                 "export --image --log: exit %d, %r" % (status, document["sources"]))

    # A damaged index file inside an image: every record an independent
    # reader finds in the same bytes is exported, or the loss is reported.
    if shutil.which("msiecfexport"):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
        import crosscheck_damaged_msiecf as damaged_files  # noqa: E402
        with open(os.path.join(args.samples, "history-ie5-index.dat"), "rb") as f:
            history = f.read()
        copies = dict(damaged_files.damaged_copies("history-ie5-index.dat", history, random.Random(18)))
        for label in ("history-walk-broken", "history-hash-offset-0"):
            source = os.path.join(args.work, label + "-index.dat")
            with open(source, "wb") as f:
                f.write(copies[label])
            inside = make_images.ntfs_single(args.work, args.samples, source, "damaged-file-ntfs.raw")
            status, rows, errors = export(program, "--image", inside["path"])
            missing = sorted(damaged_files.theirs(source) - {int(r["offset"]) for r in rows})
            checks.check(not missing or (status == 1 and inside["path"] in errors),
                         "export --image with %s inside: records %r lost without a report (exit %d)" % (
                             label, missing, status))
    else:
        print("skipped: the damaged file inside an image (msiecfexport is not installed)")

    # An E01's own hashes of the media, as the acquisition stored them.
    os.remove(log)
    status, _, errors = export(program, "--image", e01, "--log", log, "-o", os.devnull)
    with open(log, "rb") as f:
        stored = [s.get("stored_hashes") for s in json.loads(f.read().decode("utf-8"))["sources"]
                  if s["kind"] == "disk image"]
    with open(fat["path"], "rb") as f:
        media = f.read()
    media_md5 = hashlib.md5(media).hexdigest()
    checks.check(status == 0 and stored == [{"MD5": media_md5}],
                 "export --image E01 --log: stored hashes %r, the media's MD5 %s (exit %d, %s)" % (
                     stored, media_md5, status, errors.strip()))

    # The media read through each image, hashed and compared with what the
    # acquisition stored; each of the image's files hashed apart from it.
    # With a carve, the carve beside the search reads the media too, on a
    # thread of its own, and its reads feed the same digests.
    with open(e01, "rb") as f:
        e01_sha = hashlib.sha256(f.read()).hexdigest()
    expected_media = {"size": len(media), "md5": media_md5, "sha1": hashlib.sha1(media).hexdigest(),
                      "sha256": hashlib.sha256(media).hexdigest()}
    for label, image, carve, stored_md5, match, file_sha in (
            ("E01", e01, [], media_md5, True, e01_sha), ("E01 --carve", e01, ["--carve"], media_md5, True, e01_sha),
            ("E01 --carve=all", e01, ["--carve=all"], media_md5, True, e01_sha),
            ("raw --carve", fat["path"], ["--carve"], None, None, expected_media["sha256"]),
            ("raw --carve=all", fat["path"], ["--carve=all"], None, None, expected_media["sha256"])):
        os.remove(log)
        status, _, errors = export(program, "--image", image, *carve, "--log", log, "-o", os.devnull)
        with open(log, "rb") as f:
            source = [s for s in json.loads(f.read().decode("utf-8"))["sources"] if s["kind"] == "disk image"][0]
        want = dict(expected_media, stored_md5=stored_md5, stored_sha1=None, match=match)
        if image == e01:
            del want["sha256"]  # only a raw file's media has one: it is the file's own
        checks.check(status == 0 and source.get("media") == want and
                     [(s["path"], s["sha256"]) for s in source.get("segments", [])] == [(image, file_sha)],
                     "export --image %s --log: media %r, segments %r (exit %d, %s)" % (
                         label, source.get("media"), source.get("segments"), status, errors.strip()))

    # Every container checks itself. An E01 whose chunk holding an index
    # file fails its checksum: the sectors and the file are named, and the
    # file's bytes are read as stored, so every record still comes out.
    with open(os.path.join(args.samples, ntfs["sample"]), "rb") as f:
        sample_bytes = f.read()
    broken = make_images.e01_checksum_error(args.work, ntfs["path"], sample_bytes[0x5000:0x6000])
    status, rows, errors = export(program, "--image", broken)
    checks.check(status == 1 and "fail their chunk's checksum" in errors and "in /index.dat (inode " in errors and
                 sorted((r["record_type"], int(r["offset"])) for r in rows) ==
                 sorted((t, o) for t, o, _, _, _, _ in sample_rows[ntfs["sample"]]),
                 "export --image E01 with a checksum error: exit %d, %d rows, %s" % (status, len(rows), errors.strip()))
    # With --log every chunk is read: the media's hash differs from the stored one.
    if os.path.exists(log):
        os.remove(log)
    status, _, errors = export(program, "--image", broken, "--log", log, "-o", os.devnull)
    with open(log, "rb") as f:
        source = [s for s in json.loads(f.read().decode("utf-8"))["sources"] if s["kind"] == "disk image"][0]
    checks.check(status == 1 and source.get("media", {}).get("match") is False and
                 "is not the MD5 its acquisition stored" in errors,
                 "export --image E01 with a checksum error --log: exit %d, media %r, %s" % (
                     status, source.get("media"), errors.strip()))

    # An E01 set without its second segment, and a split raw set without its
    # middle piece: each gap is named, and what lies before it is exported.
    segmented, segment_files = make_images.e01_segments(args.work, fat["path"], 20 << 20)
    pieces = make_images.split_raw(args.work, fat["path"], 25 << 20)
    expected_segments = []
    for piece in pieces:
        with open(piece, "rb") as f:
            expected_segments.append((piece, hashlib.sha256(f.read()).hexdigest()))
    for carve in ([], ["--carve"], ["--carve=all"]):
        status, _, _ = export(program, "--image", pieces[0], *carve, "--log", log, "-o", os.devnull, "--force")
        with open(log, "rb") as f:
            source = [s for s in json.loads(f.read().decode("utf-8"))["sources"] if s["kind"] == "disk image"][0]
        checks.check(status == 0 and len(pieces) == 3 and
                     [(s["path"], s["sha256"]) for s in source["segments"]] == expected_segments and
                     source["media"]["md5"] == media_md5 and source["media"]["sha1"] == expected_media["sha1"],
                     "export --image split raw %s --log: exit %d, segments %r, media %r" % (
                         " ".join(carve), status, source.get("segments"), source.get("media")))
    for label, gone, named in (("E01", segment_files[1], "its segment file %s is missing" % segment_files[1]),
                               ("split raw", pieces[1], "its segment %s is missing" % pieces[1])):
        os.rename(gone, gone + ".away")
        try:
            image = segmented if label == "E01" else pieces[0]
            status, gap_rows, errors = export(program, "--image", image)
        finally:
            os.rename(gone + ".away", gone)
        for row in gap_rows:
            row["image"] = fat["path"]
            # The path through the stack begins with the image named.
            if row["source_path"].startswith(image):
                row["source_path"] = fat["path"] + row["source_path"][len(image):]
        checks.check(len(segment_files) >= 3 and status == 1 and named in errors and gap_rows == rows_of_fat,
                     "export --image %s without %s: exit %d, %d rows of %d, %s" % (
                         label, gone, status, len(gap_rows), len(rows_of_fat), errors.strip()[:600]))

    # A split set's segments after the gap are carved as plain files: the
    # wiped image's records, in its third piece, still come out.
    piece = wiped["offset"] // 2 // 4096 * 4096
    wiped_pieces = make_images.split_raw(args.work, wiped["path"], piece)
    os.rename(wiped_pieces[1], wiped_pieces[1] + ".away")
    try:
        status, rows, errors = export(program, "--image", wiped_pieces[0])
    finally:
        os.rename(wiped_pieces[1] + ".away", wiped_pieces[1])
    got = sorted((r["source_path"], int(r["offset"]), r["location"]) for r in rows)
    expected = sorted(("%s / %s / carved" % (wiped_pieces[0], wiped_pieces[2]), o + wiped["offset"] - 2 * piece, loc)
                      for _, o, loc, _, _, _ in sample_rows[wiped["sample"]])
    checks.check(status == 1 and "its segment %s is missing" % wiped_pieces[1] in errors and got == expected,
                 "export --image split wiped image without its second piece: exit %d, %d of %d records, %s" % (
                     status, len(set(got) & set(expected)), len(expected), errors.strip()[:600]))

    # Cut before its only index file's data: the library's read error is
    # reported, not taken for a file that is no index file.
    with open(ntfs["path"], "rb") as f:
        whole = f.read()
    with open(os.path.join(args.samples, ntfs["sample"]), "rb") as f:
        data_at = whole.find(f.read(4096))
    cut = os.path.join(args.work, "damaged-ntfs-before-data.raw")
    with open(cut, "wb") as f:
        f.write(whole[:data_at + 100])
    status, rows, errors = export(program, "--image", cut)
    checks.check(data_at > 0 and status == 1 and not rows and ntfs["fs_path"].lstrip("/") + " (inode" in errors and
                 "could not be read (" in errors and "no index file found in it" in errors,
                 "export --image NTFS cut before the data: exit %d, %r" % (status, errors))

    # The carve runs beside the search where there is more than one processor,
    # and after it on one: the same bytes, the same reports in the same order.
    taskset = shutil.which("taskset")
    if taskset and len(os.sched_getaffinity(0)) > 1:
        one = str(min(os.sched_getaffinity(0)))
        cases = [(label, image, carve) for label, image in (("FAT", fat["path"]), ("wiped", wiped["path"]))
                 for carve in ("--carve", "--carve=all")]
        cases += [(name, image, "--carve") for name, image in make_images.damaged(args.work, fat["path"])]
        for label, image, carve in cases:
            beside = export_text(program, "--image", image, carve)
            after = export_text(taskset, "-c", one, program, "--image", image, carve)
            checks.check(beside == after, "export --image %s %s: beside the search %r, after it %r" % (
                label, carve, (beside[0], len(beside[1]), beside[2][-200:]), (after[0], len(after[1]), after[2][-200:])))
    else:
        print("skipped: the carve beside the search against the carve after it (no taskset, or one processor)")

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
