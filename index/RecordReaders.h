#pragma once
// One reader per record structure and format version: "URL " in 5.2 and 4.7,
// "LEAK", "REDR". Each returns a value that owns what it read (its texts are
// copies) and marks every field it could not read, with why. A reader never
// raises: a field outside the file is marked OutsideFile.
#include <cstdint>
#include <string>
#include <string_view>

#include "index/FieldValue.h"
#include "index/HeaderReader.h"
#include "index/ImageView.h"

enum class ERecordKind { Url, Leak, Redirect };

// True for the signatures whose records these readers read.
bool IsReadableRecord(uint32_t signature);

// Where a record's texts and data must end: within its own blocks, and
// before the first block of a live record that lies over them.
struct CRecordBounds {
    uint64_t End = UINT64_MAX;  // the first byte past the record's own blocks (clipped to the file)
    bool EndIsLiveRecord = false;
};

struct CRecordValue {
    ERecordKind Kind = ERecordKind::Url;
    uint32_t Signature = 0;
    uint64_t Offset = 0;
    EFormatVersion Version = EFormatVersion::V52;
    CField<uint32_t> Blocks;

    // URL: both versions. Absent where the layout has no such field.
    CField<uint64_t> SecondTime;    // FILETIME at 0x08
    CField<uint64_t> FirstTime;     // FILETIME at 0x10
    CField<uint64_t> Expiry;        // a FAT date-time in 5.2, a FILETIME in 4.7
    bool ExpiryIsFileTime = false;
    CField<uint64_t> CachedSize;    // 8 bytes in URL records, 4 in LEAK
    CField<uint32_t> GroupOffset;   // 5.2
    CField<uint32_t> ExemptDelta;   // 5.2, seconds
    CField<uint32_t> ValueOffset;   // 5.2, of a 4-byte value from the record
    CField<uint32_t> LocationOffset;
    CField<uint8_t> DirectoryIndex;
    CField<uint8_t> SyncCount;      // 5.2
    CField<uint8_t> LayoutByte;     // 5.2, and its copy
    CField<uint8_t> LayoutCopy;
    CField<uint32_t> FileNameOffset;
    CField<uint32_t> Flags;
    CField<uint32_t> DataOffset;
    CField<uint32_t> DataSize;
    CField<uint32_t> ExtensionOffset;  // 5.2
    CField<uint32_t> LastChecked;      // FAT date-time, UTC
    CField<uint32_t> Hits;
    CField<uint32_t> UseCount;         // 5.2
    CField<uint32_t> UnsettledTime;    // FAT date-time of unsettled meaning (0x5C; 0x60 in 4.7)
    // LEAK only.
    CField<uint32_t> NextLeakOffset;
    // REDR only.
    CField<uint32_t> HashEntryOffset;
    CField<uint32_t> UrlHash;

    // Texts: the location (REDR: the target URL), the local file name, its
    // extension, and the record data (the HTTP response header of a cache
    // record, the data entries of a history record) as its bytes.
    CField<std::string> Location;
    CField<std::string> FileName;
    CField<std::string> Extension;
    CField<std::string> Data;
    // Some fixed field lies beyond the end of the file (each is marked).
    bool FixedPartCut = false;

    // The data up to its first NUL: a cache record's response header text.
    std::string_view DataText() const;
};

// Reads the record at offset, whose first 8 bytes (signature and block
// count) must lie in the view, with the layout of its signature and version.
CRecordValue ReadRecord(const CImageView& view, uint64_t offset, EFormatVersion version, const CRecordBounds& bounds);
// The same into a value that was used before: every field is set anew, and
// the texts reuse the room the value's strings already hold.
void ReadRecordInto(const CImageView& view, uint64_t offset, EFormatVersion version, const CRecordBounds& bounds,
                    CRecordValue& record);

// Every field back to unread, field by field (a copy of an unread value
// cost a call per string); the strings keep their room.
void SetUnread(CRecordValue& record);

// The bounds of a record's texts from its own block count alone.
CRecordBounds OwnBlocks(const CImageView& view, uint64_t offset);
