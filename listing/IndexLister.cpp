#include "listing/IndexLister.h"

#include <cstring>
#include <string>

#include "Common/Src/SeException.h"
#include "index/HeaderReader.h"
#include "index/IndexDamage.h"
#include "index/UrlRecord.h"
#include "listing/TextHelpers.h"
#include "res/resource.h"

CIndexLister::CIndexLister(COutput& out) : EntryTemplate(CString::FromResource(IDS_ENTRY_TEMPLATE)), Out(out) {}

CIndexLister::~CIndexLister() = default;

bool CIndexLister::OnHeader(const CImagePtr& header) {
    CIndexWalker::OnHeader(header);
    // The signature text may be as long as the file: it is copied once,
    // straight into the line.
    std::string count = std::to_string(header.ReadU32(IndexHeader::DIRECTORY_COUNT));
    std::string line = "Header, ";
    AppendListedSignature(header.GetView(), line, 2 + count.size());
    line += ", ";
    line += count;
    Out.Line(line);
    return true;
}

bool CIndexLister::OnDirectory(uint32_t index, const CImagePtr& entry) {
    // The table is sized to the entries the walk hands over, so each has its
    // place; refuse to write anywhere else.
    CDirectoryEntry* slot = WalkState.FindEntry(index);
    if (slot == nullptr) RaiseAccessViolation(entry.GetOffset());
    entry.Copy(0, slot->Bytes, DirectoryEntry::SIZE);
    if (IsSelected(MASK_DIRECTORY)) Out.Line("Dir " + std::to_string(static_cast<uint64_t>(index) + 1) + ", " + slot->Name());
    return true;
}

CString GetDirectoryName(uint8_t directoryIndex) {
    if (!WalkState.HasHeader()) return CString(".");
    // The same verdict as the export's on the same record.
    EDirectoryVerdict verdict = DirectoryVerdictOf(
        directoryIndex, WalkState.GetHeader().ReadU32(IndexHeader::DIRECTORY_COUNT), WalkState.GetEntryCount());
    if (verdict == EDirectoryVerdict::NoDirectory) return CString(".");
    const CDirectoryEntry* entry = verdict == EDirectoryVerdict::Named ? WalkState.FindEntry(directoryIndex) : nullptr;
    if (entry == nullptr) {
        uint32_t held = WalkState.GetEntryCount();
        throw CIndexDamage("Directory index " + std::to_string(directoryIndex) + " is not in the directory table (" +
                           std::to_string(held) + (held == 1 ? " entry" : " entries") + ").");
    }
    return CString(entry->Name());
}

void CIndexLister::PrintEntry(const CImagePtr& record) {
    CUrlRecord fields;
    ReadUrlRecord(record, fields);
    // Only insert %6 shows the header text; it is read for every record all
    // the same, since a header text outside the image makes it faulty.
    if (strstr(EntryTemplate, "%6") != nullptr) CutAtBlankLine(fields.Headers);

    std::string decodedUrl = DecodeUrl(fields.Url);
    CString directoryName = GetDirectoryName(fields.DirectoryIndex);
    CString time = FormatFileTime(fields.EntryTime);

    CString line;
    FormatInserts(line, EntryTemplate,
                  {time, static_cast<int32_t>(fields.DirectoryIndex), directoryName, fields.FileName,
                   decodedUrl.c_str(), fields.Headers});
    Out.Line(line.Str());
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
    CRedirRecord fields;
    ReadRedirRecord(record, fields);
    Out.Line(fields.Url, fields.UrlLength);
    return true;
}

bool CIndexLister::OnHash(uint32_t, const CImagePtr& record) {
    Out.Line(std::to_string(record.ReadU32(RecordHeader::BLOCK_COUNT)) + " blocks long, skipping.");
    return true;
}

bool CIndexLister::OnOther(uint32_t, const CImagePtr& record) {
    if (record.ReadU32(RecordHeader::SIGNATURE) == FILL_MARKER)
        Out.Line("Fill Data (0xBADFOOD)");
    else
        Out.Line(record.ReadFixedText(RecordHeader::SIGNATURE, 4));
    return true;
}
