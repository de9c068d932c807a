/*
 * Takes the listed fields of one record out of the image through the bounded reader.
 * ReadUrlRecordInPlace follows the offsets stored in the record and leaves each text as a pointer
 * and length; ReadUrlRecord builds on it, copying those texts into the fixed buffers of its result
 * once the reads are done.
 */
#include "index/UrlRecord.h"

#include <cstring>

#include "index/IndexFormat.h"

void ReadUrlRecordInPlace(const CImagePtr& record, CUrlRecordInPlace& out) {
    // An offset of 0 names no local copy (history records leave it so).
    uint32_t fileNameOffset = record.ReadU32(UrlRecord::FILE_NAME_OFFSET);
    if (fileNameOffset != 0) {
        out.FileNameLength = record.TextAt(fileNameOffset, FILE_NAME_LIMIT, &out.FileName);
    } else {
        out.FileName = "";
        out.FileNameLength = 0;
    }
    out.UrlLength = record.TextAt(record.ReadU32(UrlRecord::URL_OFFSET), URL_TEXT_LIMIT, &out.Url);
    out.HeadersLength = record.TextAt(record.ReadU32(UrlRecord::HEADER_OFFSET), URL_TEXT_LIMIT, &out.Headers);
    out.DirectoryIndex = record.ReadU8(UrlRecord::DIRECTORY_INDEX);
    out.EntryTime = record.ReadU64(UrlRecord::ENTRY_TIME);
}

void ReadUrlRecord(const CImagePtr& record, CUrlRecord& out) {
    CUrlRecordInPlace fields;
    ReadUrlRecordInPlace(record, fields);
    // In-place texts carry no terminator, so it is added here. Each buffer is one byte longer than
    // its limit: a full 259-byte file name puts the NUL at index 259, the last one.
    auto copy = [](char* to, const char* text, size_t length) {
        if (length > 0) memcpy(to, text, length);
        to[length] = '\0';
    };
    copy(out.FileName, fields.FileName, fields.FileNameLength);
    copy(out.Url, fields.Url, fields.UrlLength);
    copy(out.Headers, fields.Headers, fields.HeadersLength);
    out.DirectoryIndex = fields.DirectoryIndex;
    out.EntryTime = fields.EntryTime;
}

void ReadRedirRecord(const CImagePtr& record, CRedirRecord& out) {
    out.UrlLength = record.CopyText(RedirRecord::URL, out.Url, URL_TEXT_LIMIT);
}
