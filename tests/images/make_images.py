"""Disk images for the image tests, built from Debian's file-system tools.

Nothing here mounts anything: FAT is filled with mtools, NTFS with ntfscp, and
the partition table is written by hand. Every builder returns a description of
what it put where, so that the tests can say what must be found.
"""

import os
import random
import shutil
import struct
import subprocess

SECTOR = 512
PARTITION_START = 2048          # sectors: the first partition begins at 1 MiB
SAMPLES = ("content-ie5-index.dat", "history-ie5-index.dat", "mshist-index.dat")

W7 = "Users/alice/AppData/Local/Microsoft/Windows"
XP = "Documents and Settings/bob/Local Settings"
PERIOD = "MSHist012013031020130311"

# (path in the file system, sample, store kind, user); the last is deleted.
PROFILE_FILES = [
    (W7 + "/Temporary Internet Files/Content.IE5/index.dat", "content-ie5-index.dat", "cache", "alice"),
    (W7 + "/History/History.IE5/index.dat", "history-ie5-index.dat", "history", "alice"),
    (W7 + "/History/History.IE5/" + PERIOD + "/index.dat", "mshist-index.dat", "history-daily", "alice"),
    (W7 + "/History/Low/History.IE5/INDEX.DAT", "history-ie5-index.dat", "history", "alice"),
    (XP + "/Temporary Internet Files/Content.IE5/Index.DAT", "content-ie5-index.dat", "cache", "bob"),
    (XP + "/History/History.IE5/index.dat", "history-ie5-index.dat", "history", "bob"),
    (XP + "/History/History.IE5/" + PERIOD + "/index.dat", "mshist-index.dat", "history-daily", "bob"),
]
DELETED = PROFILE_FILES[-1][0]


class MissingTool(Exception):
    pass


# The Debian package each tool comes from (tools/install-deps installs them all).
PACKAGE_OF = {"mkfs.vfat": "dosfstools", "mcopy": "mtools", "mdel": "mtools", "mmd": "mtools",
              "mkntfs": "ntfs-3g", "ntfscp": "ntfs-3g", "ewfacquire": "ewf-tools"}


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            raise MissingTool("%s not installed (Debian %s; tools/install-deps installs it)"
                              % (tool, PACKAGE_OF.get(tool, "package of that name")))


def run(*command, env=None):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=120)
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command), done.returncode,
                                                   done.stderr.decode("latin-1").strip()[:300]))
    return done.stdout


def write_mbr(path, start_sector, sectors, kind=0x0C):
    """One primary partition of `kind` (0x0C: FAT32 with LBA, 0x07: NTFS)."""
    entry = struct.pack("<B3sB3sII", 0, b"\0\0\0", kind, b"\0\0\0", start_sector, sectors)
    with open(path, "r+b") as f:
        f.seek(446)
        f.write(entry + b"\0" * 48)
        f.seek(510)
        f.write(b"\x55\xaa")


def blank(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def mtools_env():
    return dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0", LC_ALL="C")


def fat_mkdirs(target, path, made, env):
    parts = path.split("/")[:-1]
    for n in range(1, len(parts) + 1):
        folder = "/".join(parts[:n])
        if folder not in made:
            run("mmd", "-i", target, "::/" + folder, env=env)
            made.add(folder)


def fat_profile(work, samples):
    """A 64 MiB disk, one FAT32 partition at 1 MiB holding both profiles, one store deleted."""
    need("mkfs.vfat", "mmd", "mcopy", "mdel")
    path = os.path.join(work, "profiles-fat32.raw")
    size = 64 << 20
    blank(path, size)
    sectors = size // SECTOR - PARTITION_START
    write_mbr(path, PARTITION_START, sectors)
    run("mkfs.vfat", "-F", "32", "-n", "PROFILES", "--offset=%d" % PARTITION_START, path, str(sectors // 2))
    target = "%s@@%d" % (path, PARTITION_START * SECTOR)
    env = mtools_env()
    made = set()
    for fs_path, sample, _, _ in PROFILE_FILES:
        fat_mkdirs(target, fs_path, made, env)
        run("mcopy", "-i", target, os.path.join(samples, sample), "::/" + fs_path, env=env)
    # An index file by another name is not taken.
    run("mcopy", "-i", target, os.path.join(samples, SAMPLES[0]), "::/" + W7 + "/backup.dat", env=env)
    run("mdel", "-i", target, "::/" + DELETED, env=env)
    return {"path": path, "partition_offset": PARTITION_START * SECTOR, "files": PROFILE_FILES, "deleted": DELETED}


def ntfs_single(work, samples, source=None, name="single-ntfs.raw"):
    """An NTFS file system filling its image (no partition table), one index file in its root
    (the history sample, or the file source)."""
    need("mkntfs", "ntfscp")
    path = os.path.join(work, name)
    blank(path, 16 << 20)
    run("mkntfs", "-F", "-Q", "-q", path)
    run("ntfscp", path, source or os.path.join(samples, "history-ie5-index.dat"), "/index.dat")
    return {"path": path, "partition_offset": 0, "sample": "history-ie5-index.dat", "fs_path": "/index.dat"}


def ntfs_header_zeroed(work, samples):
    """The NTFS image of ntfs_single, the first sector of its index file zeroed in place."""
    made = ntfs_single(work, samples, os.path.join(samples, "content-ie5-index.dat"), "header-zeroed-ntfs.raw")
    made["sample"] = "content-ie5-index.dat"
    with open(made["path"], "r+b") as f:
        image = f.read()
        with open(os.path.join(samples, made["sample"]), "rb") as s:
            at = image.find(s.read(4096))
        if at <= 0:
            raise RuntimeError("the index file does not lie in one piece in the NTFS image")
        f.seek(at)
        f.write(bytes(512))
    return made


def ntfs_entry_zeroed(work, samples):
    """The NTFS image of ntfs_single, the MFT entry of its index file zeroed: its name stays in
    the root folder's index, its metadata and the place of its data are gone."""
    made = ntfs_single(work, samples, None, "entry-zeroed-ntfs.raw")
    name = "index.dat".encode("utf-16-le")
    with open(made["path"], "r+b") as f:
        image = f.read()
        entries = [at for at in range(0, len(image), 1024)
                   if image[at:at + 4] == b"FILE" and name in image[at:at + 1024]]
        if len(entries) != 1:
            raise RuntimeError("expected one MFT entry named index.dat, found %d" % len(entries))
        f.seek(entries[0])
        f.write(bytes(1024))
    made["entry"] = entries[0]
    return made


def e01_of(raw, work):
    """The same bytes as an EnCase image, acquired unattended."""
    need("ewfacquire")
    target = os.path.join(work, os.path.splitext(os.path.basename(raw))[0])
    for stale in (target + ".E01",):
        if os.path.exists(stale):
            os.remove(stale)
    run("ewfacquire", "-u", "-q", "-c", "deflate:fast", "-t", target, raw)
    return target + ".E01"


def e01_checksum_error(work, raw, sample_bytes):
    """An uncompressed E01 of the raw image with four bytes changed inside the chunk that
    holds the given bytes (an index file's): that chunk fails its checksum."""
    need("ewfacquire")
    target = os.path.join(work, "checksum-error")
    for stale in (target + ".E01",):
        if os.path.exists(stale):
            os.remove(stale)
    run("ewfacquire", "-u", "-q", "-c", "none", "-t", target, raw)
    with open(target + ".E01", "r+b") as f:
        data = f.read()
        at = data.find(sample_bytes)
        if at < 0:
            raise RuntimeError("the index file's bytes do not lie in the uncompressed E01")
        f.seek(at + 100)
        f.write(b"XXXX")
    return target + ".E01"


def e01_segments(work, raw, segment_bytes):
    """An uncompressed E01 set of the raw image in segments of segment_bytes: (the .E01, its files)."""
    need("ewfacquire")
    target = os.path.join(work, "segmented")
    for name in os.listdir(work):
        if name.startswith("segmented.E"):
            os.remove(os.path.join(work, name))
    run("ewfacquire", "-u", "-q", "-c", "none", "-S", str(segment_bytes), "-t", target, raw)
    return target + ".E01", sorted(os.path.join(work, n) for n in os.listdir(work) if n.startswith("segmented.E"))


def split_raw(work, raw, piece_bytes):
    """The raw image split into pieces named .001, .002, ... (split -d): their paths."""
    prefix = os.path.join(work, "split.")
    for name in os.listdir(work):
        if name.startswith("split."):
            os.remove(os.path.join(work, name))
    run("split", "-d", "-a", "3", "--numeric-suffixes=1", "-b", str(piece_bytes), raw, prefix)
    return sorted(os.path.join(work, n) for n in os.listdir(work) if n.startswith("split."))


def carve_case(work, samples):
    """A FAT32 file system whose one index file was deleted and its directory entry wiped.

    Returns the image and the absolute offset of the sample's first byte."""
    need("mkfs.vfat", "mcopy", "mdel")
    path = os.path.join(work, "wiped-fat32.raw")
    blank(path, 40 << 20)
    run("mkfs.vfat", "-F", "32", path)
    env = mtools_env()
    sample = os.path.join(samples, "content-ie5-index.dat")
    run("mcopy", "-i", path, sample, "::/CARVEME.DAT", env=env)
    with open(sample, "rb") as f:
        content = f.read()
    with open(path, "rb") as f:
        image = f.read()
    at = image.find(content)
    if at < 0:
        raise RuntimeError("the copied sample does not lie in one piece in the image")
    run("mdel", "-i", path, "::/CARVEME.DAT", env=env)
    with open(path, "rb") as f:
        image = bytearray(f.read())
    entry = image.find(b"\xe5ARVEME DAT")
    if entry < 0 or entry % 32 != 0:
        raise RuntimeError("the deleted directory entry was not found")
    image[entry:entry + 32] = bytes(32)
    with open(path, "wb") as f:
        f.write(image)
    return {"path": path, "sample": "content-ie5-index.dat", "offset": at}


def damaged(work, fat_raw):
    """Images that cannot be read as they claim: (name, path)."""
    cases = []
    # Cut through the file system's tables, and through the first stores' data.
    for name, keep in (("cut short in the FAT", 1200 << 10), ("cut short in the data", 2_400_000)):
        cut = os.path.join(work, "damaged-%s.raw" % name.replace(" ", "-"))
        with open(fat_raw, "rb") as f:
            head = f.read(keep)
        with open(cut, "wb") as f:
            f.write(head)
        cases.append((name, cut))

    outside = os.path.join(work, "damaged-partition-outside.raw")
    blank(outside, 1 << 20)
    write_mbr(outside, 4_000_000, 100_000)
    cases.append(("partition table pointing outside the image", outside))

    noise = os.path.join(work, "damaged-random.raw")
    with open(noise, "wb") as f:
        f.write(random.Random(13).randbytes(4 << 20))
    cases.append(("random bytes", noise))

    empty = os.path.join(work, "damaged-empty.raw")
    blank(empty, 0)
    cases.append(("empty file", empty))
    return cases


def record_offsets(data):
    """Offsets of the records in an index file's bytes (every one lies on a 128-byte boundary)."""
    found = []
    for offset in range(0, len(data) - 8, 128):
        if data[offset:offset + 4] in (b"URL ", b"LEAK", b"REDR"):
            blocks = struct.unpack_from("<I", data, offset + 4)[0]
            found.append((offset, blocks * 128))
    return found


# The cache store of the copies cases: the content sample, some of its
# records renamed to names hostile to the examiner's file system, and the
# copies beside it. (directory, file name, kind): "present" copies hold
# `size` bytes (the record's cached size unless cut short), "deleted" ones
# are written and deleted, "absent" ones are not written at all.
COPY_STORE = W7 + "/Temporary Internet Files/Content.IE5"
LONG_NAME = "L" * 212 + ".gif"      # 216 bytes: The Sleuth Kit reads 17 long-name entries of FAT, 221 characters
TOO_LONG_NAME = "x" * 300           # no file system holds it: absent
# Record offset -> the name it is given.
COPY_RENAMES = {
    26496: LONG_NAME,
    31360: TOO_LONG_NAME,
    27520: "CON",
    29440: "ctl\x07bell.txt",
    30080: "..",
    30720: "../../../../escape.txt",
}
COPY_DIRECTORIES = ["ENG3X4ZR", "5ZBG4UOD", "5F9C7HL9", "F4MAMNDH"]


def renamed_content(samples):
    """The content sample with the records of COPY_RENAMES given their new
    names: each name goes where the response header began, which starts after it."""
    with open(os.path.join(samples, "content-ie5-index.dat"), "rb") as f:
        data = bytearray(f.read())
    for offset, name in COPY_RENAMES.items():
        raw = name.encode("latin-1") + b"\0"
        name_at = struct.unpack_from("<I", data, offset + 0x3C)[0]
        header_at, header_size = struct.unpack_from("<II", data, offset + 0x44)
        blocks = struct.unpack_from("<I", data, offset + 4)[0]
        old_end = data.index(b"\0", offset + name_at) + 1
        if len(raw) <= old_end - (offset + name_at):
            data[offset + name_at:offset + name_at + len(raw)] = raw
            continue
        if header_at == 0 or len(raw) > header_size or header_at + len(raw) > blocks * 128:
            raise RuntimeError("no room in the record at %d for a name of %d bytes" % (offset, len(raw)))
        data[offset + header_at:offset + header_at + len(raw)] = raw
        struct.pack_into("<III", data, offset + 0x3C, header_at, header_at + len(raw), header_size - len(raw))
    return bytes(data)


def copy_plan(samples):
    """(directory, name, kind, bytes) of every copy the cases put beside the store."""
    rnd = random.Random(34)
    data = renamed_content(samples)

    def record_size(offset):
        return struct.unpack_from("<Q", data, offset + 0x20)[0]

    plan = [
        ("ENG3X4ZR", "4f1880[1].ico", "present", rnd.randbytes(record_size(24576))),
        ("F4MAMNDH", "rss[2].xml", "present", rnd.randbytes(record_size(28160))),
        # Cut short: the record says 1150 bytes.
        ("5ZBG4UOD", "favicon[1].ico", "present", rnd.randbytes(500)),
        # Alone in its folder, so that an NTFS deletion can be laid out by hand.
        ("5F9C7HL9", "favicon[1].ico", "deleted", rnd.randbytes(record_size(25472))),
        ("5ZBG4UOD", LONG_NAME, "present", rnd.randbytes(record_size(26496))),
        ("F4MAMNDH", "CON", "present", rnd.randbytes(record_size(27520))),
        ("ENG3X4ZR", "ctl\x07bell.txt", "present", rnd.randbytes(4000)),
    ]
    return data, plan


def copies_tree(top, samples, with_deleted):
    """The store and its copies under top, as a folder on disk; the list of
    (directory, name, kind, bytes) written."""
    data, plan = copy_plan(samples)
    if os.path.exists(top):
        shutil.rmtree(top)
    store = os.path.join(top, COPY_STORE)
    os.makedirs(store)
    with open(os.path.join(store, "index.dat"), "wb") as f:
        f.write(data)
    for directory in COPY_DIRECTORIES:
        # Letter case as a disk may have it: the header says 5ZBG4UOD.
        os.makedirs(os.path.join(store, directory.lower() if directory == "5ZBG4UOD" else directory))
    placed = []
    for directory, name, kind, content in plan:
        if kind == "deleted" and not with_deleted:
            continue
        folder = os.path.join(store, directory.lower() if directory == "5ZBG4UOD" else directory)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
        placed.append((directory, name, kind, content))
    return placed


def copies_folder(work, samples):
    """A profile folder on disk with the store and its copies (a folder keeps no deleted file)."""
    top = os.path.join(work, "copies-folder")
    return {"path": top, "placed": copies_tree(top, samples, False)}


def ntfs_geometry(f):
    f.seek(0)
    boot = f.read(512)
    sector = struct.unpack_from("<H", boot, 0x0B)[0]
    cluster = sector * boot[0x0D]
    mft = struct.unpack_from("<Q", boot, 0x30)[0] * cluster
    size_code = struct.unpack_from("<b", boot, 0x40)[0]
    record = 1 << -size_code if size_code < 0 else size_code * cluster
    return mft, record


def ntfs_edit_entry(path, inode, edit):
    """Hands edit() MFT entry inode with its sector fixups undone, and writes it back with them."""
    with open(path, "r+b") as f:
        mft, size = ntfs_geometry(f)
        f.seek(mft + inode * size)
        entry = bytearray(f.read(size))
        if entry[:4] != b"FILE":
            raise RuntimeError("MFT entry %d is no FILE record" % inode)
        usa, count = struct.unpack_from("<HH", entry, 4)
        for i in range(1, count):
            entry[i * 512 - 2:i * 512] = entry[usa + 2 * i:usa + 2 * i + 2]
        edit(entry)
        for i in range(1, count):
            entry[usa + 2 * i:usa + 2 * i + 2] = entry[i * 512 - 2:i * 512]
            entry[i * 512 - 2:i * 512] = entry[usa:usa + 2]
        f.seek(mft + inode * size)
        f.write(entry)


def ntfs_delete_alone(path, folder_inode, file_inode):
    """Deletes the one file of a folder as Windows leaves it: its MFT entry not in use, and its
    folder's index emptied, the old entry left in the index's slack, where a reader finds it."""
    def unused(entry):
        struct.pack_into("<H", entry, 0x16, struct.unpack_from("<H", entry, 0x16)[0] & ~1)

    def emptied(entry):
        at = struct.unpack_from("<H", entry, 0x14)[0]
        while struct.unpack_from("<I", entry, at)[0] != 0x90:
            at += struct.unpack_from("<I", entry, at + 4)[0]
        header = at + struct.unpack_from("<H", entry, at + 0x14)[0] + 16
        first = header + struct.unpack_from("<I", entry, header)[0]
        length = struct.unpack_from("<H", entry, first + 8)[0]
        old = bytes(entry[first:first + length])
        end = bytes(entry[first + length:first + length + 16])
        if struct.unpack_from("<I", end, 12)[0] & 2 == 0:
            raise RuntimeError("the folder holds more than one file")
        entry[first:first + 16] = end
        entry[first + 16:first + 16 + length] = old
        struct.pack_into("<I", entry, header + 4, first - header + 16)

    ntfs_edit_entry(path, file_inode, unused)
    ntfs_edit_entry(path, folder_inode, emptied)


def copies_ntfs(work, samples):
    """An NTFS file system filling its image, the store and its copies (one deleted), applied
    from a WIM by wimlib, which writes an NTFS volume without mounting it."""
    need("mkntfs", "wimlib-imagex", "ifind")
    tree = os.path.join(work, "copies-ntfs-tree")
    placed = copies_tree(tree, samples, True)
    wim = os.path.join(work, "copies.wim")
    if os.path.exists(wim):
        os.remove(wim)
    run("wimlib-imagex", "capture", tree, wim)
    path = os.path.join(work, "copies-ntfs.raw")
    blank(path, 24 << 20)
    run("mkntfs", "-F", "-Q", "-q", path)
    run("wimlib-imagex", "apply", wim, "1", path)
    for directory, name, kind, _ in placed:
        if kind == "deleted":
            folder = "/" + COPY_STORE + "/" + directory
            ntfs_delete_alone(path, int(run("ifind", "-n", folder, path).split()[0]),
                              int(run("ifind", "-n", folder + "/" + name, path).split()[0]))
    return {"path": path, "placed": placed}


def copies_fat(work, samples):
    """A FAT32 file system filling its image, the store and the copies mtools can name
    (FAT holds no control character), one deleted."""
    need("mkfs.vfat", "mmd", "mcopy", "mdel")
    tree = os.path.join(work, "copies-fat-tree")
    placed = copies_tree(tree, samples, True)
    path = os.path.join(work, "copies-fat.raw")
    blank(path, 40 << 20)
    run("mkfs.vfat", "-F", "32", path)
    env = mtools_env()
    made = set()
    fat_mkdirs(path, COPY_STORE + "/index.dat", made, env)
    store = os.path.join(tree, COPY_STORE)
    run("mcopy", "-i", path, os.path.join(store, "index.dat"), "::/" + COPY_STORE + "/index.dat", env=env)
    kept = []
    for directory in COPY_DIRECTORIES:
        run("mmd", "-i", path, "::/" + COPY_STORE + "/" + (directory.lower() if directory == "5ZBG4UOD" else directory), env=env)
    for directory, name, kind, content in placed:
        # The Sleuth Kit reads a long name of many entries short when they
        # cross a sector of the folder: the long name is the NTFS case's.
        if name == LONG_NAME:
            continue
        on_disk = directory.lower() if directory == "5ZBG4UOD" else directory
        target = "::/" + COPY_STORE + "/" + on_disk + "/" + name
        try:
            run("mcopy", "-i", path, os.path.join(store, on_disk, name), target, env=env)
        except RuntimeError:
            continue  # a name FAT cannot hold: its record's copy is absent
        listed = run("mdir", "-i", path, "-b", "::/" + COPY_STORE + "/" + on_disk, env=env).decode("latin-1")
        if not any(line.rstrip("\r\n").endswith("/" + name) for line in listed.splitlines()):
            # Stored under another name (mtools mangles some): absent by the record's name.
            run("mdel", "-i", path, "::/" + COPY_STORE + "/" + on_disk + "/" + listed.splitlines()[-1].rsplit("/", 1)[-1], env=env)
            continue
        if kind == "deleted":
            # mtools reads "[" in a name as a pattern: the file is named by its short name.
            long_list = run("mdir", "-i", path, "::/" + COPY_STORE + "/" + on_disk, env=env).decode("latin-1")
            short = [line[:8].strip() + "." + line[9:12].strip() for line in long_list.splitlines()
                     if line.rstrip().endswith(" " + name)]
            run("mdel", "-i", path, "::/" + COPY_STORE + "/" + on_disk + "/" + short[0], env=env)
        kept.append((directory, name, kind, content))
    return {"path": path, "placed": kept}
