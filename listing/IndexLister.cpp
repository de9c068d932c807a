#include "listing/IndexLister.h"

#include <cstring>
#include <string>

#include "Common/Src/SeException.h"
#include "Console.h"
#include "TextHelpers.h"
#include "index/IndexDamage.h"
#include "res/resource.h"

namespace {

// A directory name: its 8 bytes up to the first zero byte.
std::string DirectoryNameOf(const uint8_t* entry) {
    const char* name = reinterpret_cast<const char*>(entry + DIRECTORY_NAME);
    size_t length = 0;
    while (length < DIRECTORY_NAME_LENGTH && name[length] != '\0') ++length;
    return std::string(name, length);
}

}  // namespace

CIndexLister::CIndexLister() : EntryTemplate(CString::FromResource(IDS_ENTRY_TEMPLATE)) {}

CIndexLister::~CIndexLister() = default;

bool CIndexLister::OnHeader(const CImagePtr& header) {
    CIndexWalker::OnHeader(header);
    // The signature text may be as long as the file: it is copied once,
    // straight into the line.
    std::string count = std::to_string(header.ReadU32(HEADER_DIRECTORY_COUNT));
    std::string line = "Header, ";
    header.AppendText(HEADER_SIGNATURE, line, 2 + count.size());
    line += ", ";
    line += count;
    WriteLine(stdout, line);
    return true;
}

bool CIndexLister::OnDirectory(uint32_t index, const CImagePtr& entry) {
    // The table is sized to what the image can hold, so an entry the walk
    // hands over always has its place; refuse to write anywhere else.
    if (index >= DirectoryTableSize) RaiseAccessViolation(entry.GetOffset());
    entry.Copy(0, DirectoryTable[index].Bytes, DIRECTORY_ENTRY_SIZE);
    if (IsSelected(MASK_DIRECTORY)) {
        std::string line = "Dir " + std::to_string(static_cast<uint64_t>(index) + 1) + ", " +
                           DirectoryNameOf(DirectoryTable[index].Bytes);
        WriteLine(stdout, line);
    }
    return true;
}

CString GetDirectoryName(const CImagePtr& record) {
    if (CurrentHeader.IsNull()) return CString(".");
    uint32_t count = CurrentHeader.ReadU32(HEADER_DIRECTORY_COUNT);
    if (count == 0) return CString(".");
    uint8_t index = record.ReadU8(URL_DIRECTORY_INDEX);
    // The copy is kept in the store folder itself, outside the cache directories.
    if (index == DIRECTORY_INDEX_STORE_FOLDER) return CString(".");
    if (index >= DirectoryTableSize || !DirectoryTable) {
        uint32_t held = DirectoryTableSize;
        throw CIndexDamage("Directory index " + std::to_string(index) + " is not in the directory table (" +
                           std::to_string(held) + (held == 1 ? " entry" : " entries") + ").");
    }
    return CString(DirectoryNameOf(DirectoryTable[index].Bytes));
}

void CIndexLister::PrintEntry(const CImagePtr& record) {
    char fileName[FILE_NAME_LIMIT + 1];
    char url[URL_TEXT_LIMIT + 1];
    char headers[URL_TEXT_LIMIT + 1];
    // An offset of 0 names no local copy (history records leave it so).
    uint32_t fileNameOffset = record.ReadU32(URL_FILE_NAME_OFFSET);
    if (fileNameOffset != 0)
        record.CopyText(fileNameOffset, fileName, FILE_NAME_LIMIT);
    else
        fileName[0] = '\0';
    record.CopyText(record.ReadU32(URL_URL_OFFSET), url, URL_TEXT_LIMIT);
    record.CopyText(record.ReadU32(URL_HEADER_OFFSET), headers, URL_TEXT_LIMIT);
    // Only insert %6 shows the header text; the read above still happens for
    // every record, since a header text outside the image makes it faulty.
    if (strstr(EntryTemplate, "%6") != nullptr) CutAtBlankLine(headers);

    std::string decodedUrl = DecodeUrl(url);
    CString directoryName = GetDirectoryName(record);
    CString time = FormatFileTime(record.ReadU64(URL_ENTRY_TIME));
    int32_t directoryIndex = record.ReadU8(URL_DIRECTORY_INDEX);

    CString line;
    FormatInserts(line, EntryTemplate,
                  {time, directoryIndex, directoryName, fileName, decodedUrl.c_str(), headers});
    WriteLine(stdout, line);
}

bool CIndexLister::OnUrl(uint32_t, const CImagePtr& record) {
    PrintEntry(record);
    return true;
}

bool CIndexLister::OnLeak(uint32_t, const CImagePtr& record) {
    PrintEntry(record);
    return true;
}

bool CIndexLister::OnRedirect(uint32_t, const CImagePtr& record) {
    char url[URL_TEXT_LIMIT + 1];
    size_t length = record.CopyText(REDR_URL, url, URL_TEXT_LIMIT);
    WriteLine(stdout, url, length);
    return true;
}

bool CIndexLister::OnHash(uint32_t, const CImagePtr& record) {
    WriteLine(stdout, std::to_string(record.ReadU32(RECORD_BLOCK_COUNT)) + " blocks long, skipping.");
    return true;
}

bool CIndexLister::OnOther(uint32_t, const CImagePtr& record) {
    uint8_t bytes[4];
    record.Copy(RECORD_SIGNATURE, bytes, sizeof bytes);
    uint32_t signature = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    if (signature == FILL_MARKER) {
        WriteLine(stdout, "Fill Data (0xBADFOOD)");
    } else {
        size_t length = 0;
        while (length < sizeof bytes && bytes[length] != 0) ++length;
        WriteLine(stdout, reinterpret_cast<const char*>(bytes), length);
    }
    return true;
}
