#pragma once
// The readers of the records the listing shows: each reads its structure's
// fields through the bounded reader, in a fixed order, into a plain value.
// A field outside the image raises the access violation at that read.
#include <cstddef>
#include <cstdint>

#include "index/ImageView.h"

// Longest URL, header text and redirect URL kept (their buffers hold one more).
constexpr size_t URL_TEXT_LIMIT = 2083;
// Longest local file name kept.
constexpr size_t FILE_NAME_LIMIT = 259;

// The fields of a "URL " or "LEAK" record that the listing shows. Texts are
// cut at their limits and always NUL-terminated.
struct CUrlRecord {
    char FileName[FILE_NAME_LIMIT + 1];  // empty when FileNameOffset is 0
    char Url[URL_TEXT_LIMIT + 1];
    char Headers[URL_TEXT_LIMIT + 1];
    uint8_t DirectoryIndex;
    uint64_t EntryTime;
};

// Reads, in this order: the local file name (its offset, then its text),
// the URL, the header text, the directory index and the entry time.
void ReadUrlRecord(const CImagePtr& record, CUrlRecord& out);

// The same fields, read in the same order with the same checks, with the
// texts left in the image: each is its first byte and its length (cut at
// its limit, and then not terminated). Valid while the image is.
struct CUrlRecordInPlace {
    const char* FileName;  // "" when FileNameOffset is 0
    size_t FileNameLength;
    const char* Url;
    size_t UrlLength;
    const char* Headers;
    size_t HeadersLength;
    uint8_t DirectoryIndex;
    uint64_t EntryTime;
};

void ReadUrlRecordInPlace(const CImagePtr& record, CUrlRecordInPlace& out);

// The one field of a "REDR" record that the listing shows.
struct CRedirRecord {
    char Url[URL_TEXT_LIMIT + 1];
    size_t UrlLength;
};

void ReadRedirRecord(const CImagePtr& record, CRedirRecord& out);
