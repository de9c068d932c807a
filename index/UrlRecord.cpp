#include "index/UrlRecord.h"

#include "index/IndexFormat.h"

void ReadUrlRecord(const CImagePtr& record, CUrlRecord& out) {
    // An offset of 0 names no local copy (history records leave it so).
    uint32_t fileNameOffset = record.ReadU32(UrlRecord::FILE_NAME_OFFSET);
    if (fileNameOffset != 0)
        record.CopyText(fileNameOffset, out.FileName, FILE_NAME_LIMIT);
    else
        out.FileName[0] = '\0';
    record.CopyText(record.ReadU32(UrlRecord::URL_OFFSET), out.Url, URL_TEXT_LIMIT);
    record.CopyText(record.ReadU32(UrlRecord::HEADER_OFFSET), out.Headers, URL_TEXT_LIMIT);
    out.DirectoryIndex = record.ReadU8(UrlRecord::DIRECTORY_INDEX);
    out.EntryTime = record.ReadU64(UrlRecord::ENTRY_TIME);
}

void ReadRedirRecord(const CImagePtr& record, CRedirRecord& out) {
    out.UrlLength = record.CopyText(RedirRecord::URL, out.Url, URL_TEXT_LIMIT);
}
