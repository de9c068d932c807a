#!/usr/bin/env python3
"""Every container a case arrives in, built here from the samples with the
packages' own tools, named without --image: the same records as the folder or
the raw image they were made from, each named by its path through the stack.

    container_tests.py --export BRINDLEWICK_EXPORT --work DIR --samples DIR [--fixtures DIR]

Prints "skipped: REASON" for what cannot be built here, and exits 0 then.
"""

import argparse
import csv
import io
import json
import os
import shutil
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_images  # noqa: E402

TIMEOUT = 120
# The profile folder a collector zips: every store but the deleted one.
FOLDER_FILES = [f for f in make_images.PROFILE_FILES if f[0] != make_images.DELETED]


def export(program, *arguments):
    done = subprocess.run([program, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    text = done.stdout.decode("utf-8", "replace")
    rows = list(csv.DictReader(io.StringIO(text, newline=""))) if text and not text.startswith("{") else []
    return done.returncode, rows, text, done.stderr.decode("utf-8", "replace")


def keys(rows, path_of):
    """What a record says, by the file it came from (as path_of names it)."""
    return sorted((path_of(r), r["record_type"], r["offset"], r["location"], r["primary_time"], r["state"],
                   r["store"], r["user"]) for r in rows)


class Checks:
    def __init__(self):
        self.failures = []

    def check(self, condition, text):
        if not condition:
            self.failures.append(text)


def build_folder(work, samples):
    top = os.path.join(work, "collection")
    shutil.rmtree(top, ignore_errors=True)
    for fs_path, sample, _, _ in FOLDER_FILES:
        target = os.path.join(top, fs_path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(samples, sample), target)
    return top


def archives(work, top):
    """(label, path) of the folder as each archiver writes it, members relative to the folder."""
    made = []
    for label, tool, command in (
            ("zip", "zip", lambda out: ["zip", "-q", "-r", out, "."]),
            ("7z", "7z", lambda out: ["7z", "a", "-bd", "-y", out, "."]),
            ("tar", "tar", lambda out: ["tar", "-cf", out, "."]),
            ("tar.gz", "tar", lambda out: ["tar", "-czf", out, "."])):
        if shutil.which(tool) is None:
            print("skipped: %s archives (%s not installed; tools/install-deps installs it)" % (label, tool))
            continue
        out = os.path.join(work, "collection." + label)
        if os.path.exists(out):
            os.remove(out)
        subprocess.run(command(out), cwd=top, check=True, stdout=subprocess.DEVNULL, timeout=TIMEOUT)
        made.append((label, out))
    return made


def velociraptor_zip(work, top):
    """Members named as Velociraptor names them: URL-encoded, under its own folders."""
    import zipfile
    out = os.path.join(work, "velociraptor.zip")
    with zipfile.ZipFile(out, "w") as archive:
        for fs_path, _, _, _ in FOLDER_FILES:
            encoded = "uploads/auto/C%3A/" + fs_path.replace(" ", "%20")
            archive.write(os.path.join(top, fs_path), encoded)
    return out


def check_archives(checks, program, work, samples):
    top = build_folder(work, samples)
    status, rows, _, errors = export(program, top)
    checks.check(status == 0 and rows, "folder: exit %d, %s" % (status, errors.strip()))
    relative = lambda r: os.path.relpath(r["source_path"], top)  # noqa: E731
    want = keys(rows, relative)
    for label, path in archives(work, top):
        status, got, _, errors = export(program, path)
        member = lambda r: r["fs_path"][2:] if r["fs_path"].startswith("./") else r["fs_path"]  # noqa: E731
        checks.check(status == 0 and keys(got, member) == want,
                     "%s of the folder: exit %d, %d records (the folder's %d), %s" % (
                         label, status, len(got), len(rows), errors.strip()[:300]))
        steps = {tuple(r["source_path"].split(" / ")) for r in got}
        checks.check(all(s[0] == path and len(s) == 2 and s[1] in {r["fs_path"] for r in got} for s in steps),
                     "%s: source paths %r" % (label, sorted(steps)[:2]))
        checks.check({r["image"] for r in got} == {path}, "%s: image column %r" % (label, {r["image"] for r in got}))

    path = velociraptor_zip(work, top)
    status, got, _, errors = export(program, path)
    checks.check(status == 0 and keys(got, lambda r: r["fs_path"]) ==
                 sorted(("C:/" + k[0],) + k[1:] for k in want),
                 "Velociraptor zip: exit %d, paths %r, %s" % (status, sorted({r["fs_path"] for r in got})[:3],
                                                             errors.strip()[:300]))

    # Written as a stream (each member's sizes only after its data, as collectors that stream do).
    import zipfile

    class Unseekable(io.RawIOBase):
        def __init__(self, f):
            self.f = f

        def writable(self):
            return True

        def write(self, data):
            return self.f.write(data)

    streamed = os.path.join(work, "streamed.zip")
    with open(streamed, "wb") as f, zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as archive:
        for fs_path, _, _, _ in FOLDER_FILES:
            with open(os.path.join(top, fs_path), "rb") as source, archive.open(fs_path, "w") as member:
                member.write(source.read())
    status, got, _, errors = export(program, streamed)
    checks.check(status == 0 and keys(got, lambda r: r["fs_path"]) == want,
                 "streamed zip: exit %d, %d records (the folder's %d), %s" % (status, len(got), len(rows),
                                                                           errors.strip()[:300]))

    # Zips inside zips: opened as deep as 8 containers, no deeper (an archive may hold itself).
    with open(os.path.join(top, FOLDER_FILES[1][0]), "rb") as f:
        history = f.read()
    for depth, opened in ((3, True), (10, False)):
        name, inner = "index.dat", history
        for level in range(depth):
            buffer = io.BytesIO()
            with zipfile.ZipFile(buffer, "w") as archive:
                archive.writestr(name, inner)
            name, inner = "level%d.zip" % level, buffer.getvalue()
        deep = os.path.join(work, "deep-%d.zip" % depth)
        with open(deep, "wb") as f:
            f.write(inner)
        status, got, _, errors = export(program, deep)
        checks.check((status == 0 and len(got) == 17) if opened else
                     (status == 1 and not got and "inside 8 containers; not opened" in errors),
                     "zips %d deep: exit %d, %d records, %r" % (depth, status, len(got), errors[:300]))

    # A damaged archive: what could be read is exported, the rest reported.
    cut = os.path.join(work, "cut.tar")
    with open(os.path.join(work, "collection.tar"), "rb") as f:
        tar = f.read()
    with open(cut, "wb") as f:
        f.write(tar[:len(tar) // 2])
    status, got, _, errors = export(program, cut)
    checks.check(status == 1 and cut in errors and len(got) < len(rows),
                 "a tar cut in half: exit %d, %d records, %r" % (status, len(got), errors[:300]))


def check_images(checks, program, work, samples):
    fat = make_images.fat_profile(work, samples)
    status, raw_rows, _, errors = export(program, "--image", fat["path"])
    checks.check(status == 0 and raw_rows, "--image raw: exit %d, %s" % (status, errors.strip()))
    inner = lambda r: r["source_path"].split(" / ", 1)[1]  # noqa: E731
    want = keys(raw_rows, inner)
    images = [("E01", make_images.e01_of(fat["path"], work))]
    if shutil.which("qemu-img"):
        for label, format_name, options in (("qcow2", "qcow2", []), ("VHD", "vpc", []), ("VHDX", "vhdx", []),
                                            ("VMDK", "vmdk", []),
                                            # Its only footer at its end: told by its last sector.
                                            ("fixed VHD", "vpc", ["-o", "subformat=fixed"])):
            out = os.path.join(work, "profiles." + label.lower().replace(" ", "-"))
            if os.path.exists(out):
                os.remove(out)
            make_images.run("qemu-img", "convert", "-f", "raw", "-O", format_name, *options, fat["path"], out)
            images.append((label, out))
    else:
        print("skipped: qcow2, VHD, VHDX and VMDK (qemu-img not installed; Debian qemu-utils)")
    for label, path in images:
        # Told by its bytes: no --image.
        status, got, _, errors = export(program, path)
        checks.check(status == 0 and keys(got, inner) == want and {r["image"] for r in got} == {path},
                     "%s named without --image: exit %d, %d records (raw %d), %s" % (
                         label, status, len(got), len(raw_rows), errors.strip()[:300]))
        checks.check(all(r["source_path"].startswith(path + " / partition 2 at 1048576 / fat32 / ") for r in got),
                     "%s: source paths %r" % (label, [r["source_path"] for r in got[:1]]))
    # A differencing qcow2 reads through its backing file; without it, the loss is said.
    if shutil.which("qemu-img"):
        base, overlay = os.path.join(work, "base.qcow2"), os.path.join(work, "overlay.qcow2")
        for old in (base, overlay):
            if os.path.exists(old):
                os.remove(old)
        make_images.run("qemu-img", "convert", "-f", "raw", "-O", "qcow2", fat["path"], base)
        make_images.run("qemu-img", "create", "-q", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", overlay)
        status, got, _, errors = export(program, overlay)
        checks.check(status == 0 and keys(got, inner) == want,
                     "qcow2 over a backing file: exit %d, %d records (raw %d), %s" % (
                         status, len(got), len(raw_rows), errors[:300]))
        os.rename(base, base + ".away")
        status, got, _, errors = export(program, overlay)
        os.rename(base + ".away", base)
        checks.check(status == 1 and "backing file " + base in errors and "reads as zeros" in errors,
                     "qcow2 without its backing file: exit %d, %r" % (status, errors[:300]))
    # A split raw image, by its first segment (raw has no magic: --image).
    if shutil.which("split"):
        for old in [n for n in os.listdir(work) if n.startswith("split.raw.")]:
            os.remove(os.path.join(work, old))
        subprocess.run(["split", "-b", str(20 << 20), "-d", "-a", "3", "--numeric-suffixes=1", fat["path"],
                        os.path.join(work, "split.raw.")], check=True, timeout=TIMEOUT)
        first = os.path.join(work, "split.raw.001")
        status, got, _, errors = export(program, "--image", first)
        checks.check(status == 0 and keys(got, inner) == want and
                     all(r["source_path"].startswith(first + " / partition 2 at 1048576 / ") for r in got),
                     "split raw: exit %d, %d records (raw %d), %s" % (status, len(got), len(raw_rows), errors[:300]))
    # A raw image named as a path (no magic of its own) is told to come with --image.
    status, _, _, errors = export(program, fat["path"])
    checks.check(status == 1 and "raw disk image" in errors and "--image" in errors,
                 "a raw image named as a path: exit %d, %r" % (status, errors[:300]))
    text = os.path.join(work, "notes.bin")
    with open(text, "w") as f:
        f.write("a note, not evidence\n")
    status, _, _, errors = export(program, text)
    checks.check(status == 1 and "not an index file" in errors and "looks like a text file" in errors and
                 "archives" in errors, "a text file named as a path: exit %d, %r" % (status, errors[:300]))

    # The formats carry the same path: the body file's name, JSON lines, the log, the case file.
    e01 = images[0][1]
    status, _, body, _ = export(program, "--format", "bodyfile", e01)
    names = [line.split("|")[1] for line in body.splitlines()]
    checks.check(status == 0 and names and all((" " + e01 + " / partition 2 at 1048576 / fat32 / ") in n
                                               for n in names), "E01 bodyfile names %r" % names[:1])
    for format_name in ("jsonl", "timesketch"):
        status, _, lines, _ = export(program, "--format", format_name, e01)
        objects = [json.loads(line) for line in lines.splitlines()]
        checks.check(status == 0 and objects and all(o["source_path"].startswith(e01 + " / ") for o in objects),
                     "E01 %s source_path %r" % (format_name, [o.get("source_path") for o in objects[:1]]))
    database = os.path.join(work, "e01.sqlite")
    if os.path.exists(database):
        os.remove(database)
    status, _, _, errors = export(program, "--format", "sqlite", "-o", database, e01)
    if status == 0:
        with sqlite3.connect(database) as db:
            layers = db.execute("SELECT id, parent_id, layer, source_path FROM sources ORDER BY id").fetchall()
            by_id = {row[0]: row for row in layers}
            chain = []
            leaf = [row for row in layers if row[2] == "index file"][0]
            while leaf is not None:
                chain.append(leaf[2])
                leaf = by_id.get(leaf[1])
        checks.check(chain == ["index file", "file system", "partition", "image"],
                     "E01 sqlite: an index file's chain of layers %r" % chain)
    else:
        checks.failures.append("E01 sqlite: exit %d, %s" % (status, errors.strip()))


def check_nested(checks, program, work, samples):
    """An archive inside an image, and an image inside an archive: one more layer each."""
    make_images.need("mkfs.vfat", "mcopy", "mkntfs", "ntfscp")
    top = build_folder(work, samples)
    status, rows, _, _ = export(program, top)
    want = keys(rows, lambda r: os.path.relpath(r["source_path"], top))
    # The collection zip copied into a FAT image.
    image = os.path.join(work, "zip-in-fat.raw")
    make_images.blank(image, 64 << 20)
    make_images.run("mkfs.vfat", "-F", "32", image)
    env = make_images.mtools_env()
    make_images.run("mmd", "-i", image, "::/cases", env=env)
    make_images.run("mcopy", "-i", image, os.path.join(work, "collection.zip"), "::/cases/collection.zip", env=env)
    status, got, _, errors = export(program, "--image", image)
    prefix = image + " / fat32 / cases/collection.zip (inode "
    checks.check(status == 0 and keys(got, lambda r: r["fs_path"]) == want and
                 all(r["source_path"].startswith(prefix) and " / zip archive / " in r["source_path"] for r in got),
                 "a zip inside an image: exit %d, %d records (%d), %r, %s" % (
                     status, len(got), len(rows), [r["source_path"] for r in got[:1]], errors.strip()[:300]))
    # An NTFS image as qcow2, inside a zip; and as a raw .img inside a tar.
    ntfs = make_images.ntfs_single(work, samples, name="nested-ntfs.raw")
    status, alone, _, _ = export(program, "--image", ntfs["path"])
    inner = lambda r: r["source_path"].rsplit(" / ntfs / ", 1)[1]  # noqa: E731
    qcow = os.path.join(work, "nested.qcow2")
    if os.path.exists(qcow):
        os.remove(qcow)
    if shutil.which("qemu-img"):
        make_images.run("qemu-img", "convert", "-c", "-f", "raw", "-O", "qcow2", ntfs["path"], qcow)
        import zipfile
        holder = os.path.join(work, "qcow-in.zip")
        with zipfile.ZipFile(holder, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.write(qcow, "images/disk.qcow2")
        status, got, _, errors = export(program, holder)
        checks.check(status == 0 and len(got) == len(alone) and keys(got, inner) == keys(alone, inner) and
                     all(r["source_path"].startswith(holder + " / images/disk.qcow2 / qcow2 image / ntfs / ")
                         for r in got),
                     "a qcow2 inside a zip: exit %d, %d records (%d), %r, %s" % (
                         status, len(got), len(alone), [r["source_path"] for r in got[:1]], errors.strip()[:300]))
    shutil.copyfile(ntfs["path"], os.path.join(work, "disk.img"))
    holder = os.path.join(work, "img-in.tar")
    subprocess.run(["tar", "-cf", holder, "disk.img"], cwd=work, check=True, timeout=TIMEOUT)
    status, got, _, errors = export(program, holder)
    checks.check(status == 0 and keys(got, inner) == keys(alone, inner) and
                 all(r["source_path"].startswith(holder + " / disk.img / raw NTFS volume / ntfs / ") for r in got),
                 "a raw image inside a tar: exit %d, %d records (%d), %r, %s" % (
                     status, len(got), len(alone), [r["source_path"] for r in got[:1]], errors.strip()[:300]))


def check_shadow_copies(checks, program, work, fixtures):
    qcow = os.path.join(fixtures, "containers", "vss-history.qcow2")
    if not os.path.exists(qcow):
        print("skipped: the shadow-copy fixture (no %s: it comes from the team's shared folder)" % qcow)
        return
    log = os.path.join(work, "vss.json")
    if os.path.exists(log):
        os.remove(log)
    status, rows, _, errors = export(program, qcow, "--log", log)
    with open(log, "rb") as f:
        document = json.loads(f.read().decode("utf-8"))
    stores = [layer for layer in document["layers"] if layer["kind"] == "shadow copy"]
    repeats = [line for line in errors.splitlines() if "repeat, byte for byte" in line]
    history = "Users/carol/AppData/Local/Microsoft/Windows/History/History.IE5/index.dat"
    checks.check(status == 0 and len(rows) == 17 and
                 {r["source_path"] for r in rows} == {qcow + " / ntfs / " + history + " (inode 72)"},
                 "VSS fixture: exit %d, %d records from %r; %s" % (status, len(rows),
                                                                   {r["source_path"] for r in rows}, errors))
    # The newer store's view of the file, written after it was taken, reads
    # as zeros: said, and no loss, since no record lies in it.
    checks.check(("%s / shadow copy 2 of 2 (2013-12-03T06:37:48Z) / ntfs / %s (inode 72): named as an index file, "
                  "but its 32768 bytes are all zeros; no record in it" % (qcow, history)) in errors,
                 "VSS fixture: the store's zeroed view not said: %s" % errors)
    checks.check([(s["store"], s["created"]) for s in stores] == [(2, "2013-12-03T06:37:48Z"),
                                                                    (1, "2013-12-03T06:35:09Z")],
                 "VSS fixture: stores %r" % stores)
    checks.check(len(repeats) == 1 and repeats[0].startswith("brindlewick-export: %s: 17 records" % qcow) and
                 repeats[0] in document["reports"], "VSS fixture: repeats reported %r" % repeats)
    status, rows, _, errors = export(program, qcow, "--vss=none")
    checks.check(status == 0 and len(rows) == 17 and "repeat" not in errors and
                 all(" / shadow copy " not in r["source_path"] for r in rows),
                 "--vss=none: exit %d, %d records, %r" % (status, len(rows), errors))
    status, rows, _, errors = export(program, qcow, "--vss=only")
    checks.check(status == 0 and len(rows) == 17 and "repeat" not in errors and
                 {r["source_path"].split(" / ")[1] for r in rows} == {"shadow copy 1 of 2 (2013-12-03T06:35:09Z)"},
                 "--vss=only: exit %d, %d records, %r" % (status, len(rows), errors))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--export", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--fixtures", default="")
    args = parser.parse_args()
    if not os.path.isdir(args.samples):
        print("skipped: no samples at %s (they come from the team's shared folder)" % args.samples)
        return 0
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    checks = Checks()
    check_archives(checks, args.export, args.work, args.samples)
    try:
        check_images(checks, args.export, args.work, args.samples)
        check_nested(checks, args.export, args.work, args.samples)
    except make_images.MissingTool as missing:
        print("skipped: the images (%s)" % missing)
    check_shadow_copies(checks, args.export, args.work, args.fixtures)
    for failure in checks.failures:
        print("FAILED: " + failure)
    if checks.failures:
        return 1
    print("containers: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
