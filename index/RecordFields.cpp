/*
 * Turns the bytes of one record into plain values and text views, copying no text.
 * ReadRecordFields reads the fixed fields first, since they hold the offsets and the size by which
 * ReadTextAt and ReadSizedText then find the texts. A fixed field outside the image raises, while
 * a text that fails only sets its bit in TextFaults. Texts are bounded by the image here, not by
 * the record's block count.
 */
#include "index/RecordFields.h"

#include <cstring>

#include "index/IndexFormat.h"
#include "index/RecordLayout.h"

bool IsExportedRecord(uint32_t signature) {
    return signature == RECORD_URL || signature == RECORD_LEAK || signature == RECORD_REDR;
}

bool ReadTextAt(const CImageView& view, uint64_t offset, std::string_view& text) {
    if (!view.Contains(offset, 0)) return false;
    const char* start = reinterpret_cast<const char*>(view.GetData()) + offset;
    // An offset right at the image's end leaves 0 bytes to search, which counts as no text, just
    // like a missing NUL.
    size_t available = static_cast<size_t>(view.GetLength() - offset);
    const void* end = available > 0 ? memchr(start, 0, available) : nullptr;
    if (end == nullptr) return false;
    text = std::string_view(start, static_cast<const char*>(end) - start);
    return true;
}

namespace {

// The data of the given size at offset, cut at its first NUL.
bool ReadSizedText(const CImageView& view, uint64_t offset, uint32_t size, std::string_view& text) {
    if (!view.Contains(offset, size)) return false;
    const char* start = reinterpret_cast<const char*>(view.GetData()) + offset;
    // Unlike in ReadTextAt, a missing NUL is no failure: of 10 bytes, a NUL at index 4 gives 4
    // characters, and no NUL gives all 10.
    const void* end = size > 0 ? memchr(start, 0, size) : nullptr;
    text = std::string_view(start, end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - start) : size);
    return true;
}

}  // namespace

CRecordFields ReadRecordFields(const CImagePtr& record) {
    CRecordFields fields;
    const CImageView& view = record.GetView();
    uint64_t base = record.GetOffset();
    fields.Signature = record.ReadU32(RecordHeader::SIGNATURE);
    fields.Blocks = record.ReadU32(RecordHeader::BLOCK_COUNT);
    if (fields.Signature == RECORD_REDR) {
        if (!ReadTextAt(view, base + RedirRecord::URL, fields.Url)) fields.TextFaults |= TEXT_FAULT_URL;
        return fields;
    }

    // The hits, 4 bytes at 0x54, end exactly at URL_FIXED_SIZE (0x58), so a field read past them
    // needs a larger extent here. A REDR record has already returned, its URL-only fields still 0.
    view.Check(base, URL_FIXED_SIZE);
    fields.SecondaryTime = record.ReadU64(URL_SECONDARY_TIME);
    fields.PrimaryTime = record.ReadU64(URL_PRIMARY_TIME);
    fields.Expiry = record.ReadU32(URL_EXPIRY);
    fields.CachedSize = record.ReadU64(URL_CACHED_SIZE);
    fields.UrlOffset = record.ReadU32(UrlRecord::URL_OFFSET);
    fields.DirectoryIndex = record.ReadU8(UrlRecord::DIRECTORY_INDEX);
    fields.FileNameOffset = record.ReadU32(UrlRecord::FILE_NAME_OFFSET);
    fields.Flags = record.ReadU32(URL_FLAGS);
    fields.HeaderOffset = record.ReadU32(UrlRecord::HEADER_OFFSET);
    fields.HeaderSize = record.ReadU32(URL_HEADER_SIZE);
    fields.LastChecked = record.ReadU32(URL_LAST_CHECKED);
    fields.Hits = record.ReadU32(URL_HITS);

    // An offset of 0 names no text.
    if (fields.UrlOffset != 0 && !ReadTextAt(view, base + fields.UrlOffset, fields.Url))
        fields.TextFaults |= TEXT_FAULT_URL;
    if (fields.FileNameOffset != 0 && !ReadTextAt(view, base + fields.FileNameOffset, fields.FileName))
        fields.TextFaults |= TEXT_FAULT_FILE_NAME;
    if (fields.HeaderOffset != 0 && fields.HeaderSize != 0 &&
        !ReadSizedText(view, base + fields.HeaderOffset, fields.HeaderSize, fields.Headers))
        fields.TextFaults |= TEXT_FAULT_HEADERS;
    return fields;
}
