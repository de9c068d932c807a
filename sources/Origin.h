#pragma once
// Where the bytes of one index file, or of one carved record, came from. The
// sources fill it in; the exporter copies it onto every record it makes.
#include <cstdint>
#include <string>

struct COrigin {
    // The file as named or found on disk; for a file inside a disk image, its
    // path within that file system ("/Users/alice/.../index.dat").
    std::string Path;
    // The disk image it was read from; empty for a file read from disk.
    std::string ImagePath;
    // Byte offset of the file system (partition) inside the image; -1 when none.
    int64_t PartitionOffset = -1;
    // Inode or MFT entry of the file inside the image; -1 when none.
    int64_t Inode = -1;
    // The file was deleted (its directory entry or metadata is unallocated).
    bool Deleted = false;
    // Records found by carving: there is no index file around them, so no
    // header, directory table, hash table or bitmap; offsets are absolute in
    // the scanned image or file.
    bool Carved = false;
};
