#include "sources/SourceKind.h"

#include <cstring>
#include <vector>

#include "index/IndexFormat.h"
#include "platform/FileAccess.h"

const char SOURCE_HINT[] =
    "give index.dat files, folders to search, disk images (E01, VMDK, VHD, VHDX, qcow2), archives (zip, 7z, tar), "
    "--image FILE for a raw image, or --carve to carve records from any file";

namespace {

constexpr size_t HEAD_BYTES = 64 * 1024;
constexpr size_t SECTOR = 512;

bool At(const uint8_t* data, size_t length, size_t offset, const char* magic, size_t magicLength) {
    return offset <= length && magicLength <= length - offset && memcmp(data + offset, magic, magicLength) == 0;
}
#define MAGIC_AT(offset, text) At(head, length, offset, text, sizeof(text) - 1)

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Four partition entries whose boot flags are 0 or 0x80, at least one in use.
bool HasPartitionTable(const uint8_t* head, size_t length) {
    if (length < SECTOR || head[510] != 0x55 || head[511] != 0xAA) return false;
    bool used = false;
    for (size_t entry = 0; entry < 4; ++entry) {
        const uint8_t* at = head + 446 + entry * 16;
        if (at[0] != 0 && at[0] != 0x80) return false;
        if (at[4] != 0) used = true;
    }
    return used;
}

}  // namespace

CSourceKind RecognizeBytes(const uint8_t* head, size_t length, const uint8_t* tail, size_t tailLength) {
    if (length >= IndexHeader::SIGNATURE_TEST_LENGTH &&
        memcmp(head, IndexHeader::SIGNATURE_TEST, IndexHeader::SIGNATURE_TEST_LENGTH) == 0)
        return {ESourceKind::IndexFile, "an index file"};
    if (MAGIC_AT(0, "EVF\x09\x0d\x0a\xff\x00")) return {ESourceKind::Image, "an E01 image"};
    if (MAGIC_AT(0, "EVF2\x0d\x0a\x81\x00")) return {ESourceKind::Image, "an Ex01 image"};
    if (MAGIC_AT(0, "LVF\x09\x0d\x0a\xff\x00") || MAGIC_AT(0, "LEF2\x0d\x0a\x81\x00"))
        return {ESourceKind::Other, "an EWF logical evidence file (L01), which holds files, not a disk"};
    if (MAGIC_AT(0, "QFI\xfb")) return {ESourceKind::Qcow, "a qcow2 image"};
    if (MAGIC_AT(0, "KDMV")) return {ESourceKind::Image, "a VMDK image"};
    if (MAGIC_AT(0, "# Disk DescriptorFile")) return {ESourceKind::Image, "a VMDK descriptor"};
    if (MAGIC_AT(0, "vhdxfile")) return {ESourceKind::Image, "a VHDX image"};
    if (MAGIC_AT(0, "conectix")) return {ESourceKind::Image, "a VHD image"};
    if (tail != nullptr && tailLength >= SECTOR && memcmp(tail + tailLength - SECTOR, "conectix", 8) == 0)
        return {ESourceKind::Image, "a VHD image"};
    if (MAGIC_AT(0, "AFF10\x0d\x0a")) return {ESourceKind::Image, "an AFF image"};
    if (MAGIC_AT(0, "PK\x03\x04") || MAGIC_AT(0, "PK\x05\x06")) return {ESourceKind::Archive, "a zip archive"};
    if (MAGIC_AT(0, "7z\xbc\xaf\x27\x1c")) return {ESourceKind::Archive, "a 7z archive"};
    if (MAGIC_AT(257, "ustar")) return {ESourceKind::Archive, "a tar archive"};
    if (MAGIC_AT(0, "\x1f\x8b")) return {ESourceKind::Archive, "a gzip stream (a tar.gz)"};
    if (MAGIC_AT(0, "BZh")) return {ESourceKind::Archive, "a bzip2 stream (a tar.bz2)"};
    if (MAGIC_AT(0, "\xfd" "7zXZ")) return {ESourceKind::Archive, "an xz stream (a tar.xz)"};
    // Raw images: a partition table or a file system's boot sector.
    if (MAGIC_AT(512, "EFI PART")) return {ESourceKind::RawDisk, "a raw disk image (a GPT partition table)"};
    if (MAGIC_AT(3, "NTFS    ")) return {ESourceKind::RawDisk, "a raw NTFS volume"};
    if (MAGIC_AT(82, "FAT32   ") || MAGIC_AT(54, "FAT12   ") || MAGIC_AT(54, "FAT16   "))
        return {ESourceKind::RawDisk, "a raw FAT volume"};
    if (MAGIC_AT(3, "EXFAT   ")) return {ESourceKind::RawDisk, "a raw exFAT volume"};
    if (length >= 1082 && U16(head + 1080) == 0xEF53) return {ESourceKind::RawDisk, "a raw ext2/3/4 volume"};
    if (HasPartitionTable(head, length)) return {ESourceKind::RawDisk, "a raw disk image (an MBR partition table)"};
    // Others an examiner meets beside index files.
    if (length == 0) return {ESourceKind::Other, "an empty file"};
    if (MAGIC_AT(0, "SQLite format 3")) return {ESourceKind::Other, "an SQLite database"};
    if (MAGIC_AT(0, "\xef\xbb\xbf") || MAGIC_AT(0, "\xff\xfe") || MAGIC_AT(0, "\xfe\xff"))
        return {ESourceKind::Other, "a text file"};
    if (MAGIC_AT(0, "regf")) return {ESourceKind::Other, "a registry hive"};
    if (MAGIC_AT(0, "ElfFile")) return {ESourceKind::Other, "an event log"};
    if (MAGIC_AT(0, "MZ")) return {ESourceKind::Other, "a Windows program or library"};
    if (MAGIC_AT(0, "%PDF")) return {ESourceKind::Other, "a PDF document"};
    if (MAGIC_AT(0, "\xd0\xcf\x11\xe0")) return {ESourceKind::Other, "an OLE compound file"};
    if (MAGIC_AT(0, "Client UrlCache")) return {ESourceKind::Other, "an index file of a version this program does not read"};
    bool text = true;
    for (size_t i = 0; i < length && i < 4096 && text; ++i)
        text = head[i] >= 0x20 || head[i] == '\n' || head[i] == '\r' || head[i] == '\t';
    if (text) return {ESourceKind::Other, "a text file"};
    static const char hex[] = "0123456789ABCDEF";
    std::string first = "unknown bytes (it begins";
    for (size_t i = 0; i < length && i < 8; ++i) {
        first += ' ';
        first += hex[head[i] >> 4];
        first += hex[head[i] & 0xF];
    }
    return {ESourceKind::Other, first + ")"};
}

CSourceKind RecognizeFile(const std::string& path, std::string& why) {
    // Through the platform's files: a FIFO is never waited on, and a path is
    // found in any letter case as everywhere else.
    CReadOnlyFile file;
    if (!file.Open(path.c_str())) {
        why = file.DescribeError();
        if (why.empty()) why = "it cannot be opened";
        return {ESourceKind::Other, ""};
    }
    std::vector<uint8_t> head(HEAD_BYTES);
    size_t got = file.Read(head.data(), head.size());
    if (got < head.size() && !file.DescribeError().empty()) {
        why = file.DescribeError();
        return {ESourceKind::Other, ""};
    }
    uint8_t tail[SECTOR];
    size_t tailLength = 0;
    uint64_t size = 0;
    // A fixed VHD's only footer is its last sector.
    if (file.GetSize(&size) && size >= 2 * SECTOR && file.ReadAt(size - SECTOR, tail, SECTOR) == SECTOR)
        tailLength = SECTOR;
    return RecognizeBytes(head.data(), got, tailLength ? tail : nullptr, tailLength);
}
