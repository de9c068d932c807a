#pragma once
// What a file is, told by its first bytes (and, for a fixed VHD, its last
// sector): an index file, a container the stack opens, or something else
// said in words. An option never decides it: a raw image alone has no
// magic, and is given with --image.
#include <cstddef>
#include <cstdint>
#include <string>

enum class ESourceKind {
    IndexFile,
    Image,     // a disk image format the image library opens (E01, VMDK, VHD, VHDX, AFF)
    Qcow,      // a qcow2 image
    Archive,   // zip, 7z, tar, gzip'd tar
    RawDisk,   // bytes that begin as a partition table or a file system: a raw image
    Other,
};

struct CSourceKind {
    ESourceKind Kind = ESourceKind::Other;
    // "an E01 image", "a zip archive", "an MBR partition table", "a PDF document"...
    std::string Looks;
    bool IsContainer() const { return Kind == ESourceKind::Image || Kind == ESourceKind::Qcow || Kind == ESourceKind::Archive; }
};

// The first bytes of the file (as many as there are, up to 64 KiB), and its last 512 when known.
CSourceKind RecognizeBytes(const uint8_t* head, size_t length, const uint8_t* tail = nullptr, size_t tailLength = 0);
// Reads the file's first and last bytes; Other with why when it cannot be read.
CSourceKind RecognizeFile(const std::string& path, std::string& why);

// What to give instead of a file that is none of ours.
extern const char SOURCE_HINT[];
