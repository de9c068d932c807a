#include "listing/IndexLister.h"

#include <cstring>
#include <string>

#include "faults/SeException.h"
#include "platform/FaultTranslator.h"
#include "index/HeaderReader.h"
#include "index/IndexDamage.h"
#include "index/UrlRecord.h"
#include "listing/TextHelpers.h"
#include "res/resource.h"

CIndexLister::CIndexLister(COutput& out)
    : EntryTemplate(CString::FromResource(IDS_ENTRY_TEMPLATE)),
      Template(EntryTemplate, ENTRY_INSERTS),
      TemplateText(EntryTemplate),
      ShowsIndex(Template.Uses(1)),
      ShowsHeaders(Template.Uses(5)),
      Out(out) {}

void CIndexLister::TakeUpTemplate() {
    Template = CEntryTemplate(EntryTemplate, ENTRY_INSERTS);
    TemplateText = EntryTemplate;
    ShowsIndex = Template.Uses(1);
    ShowsHeaders = Template.Uses(5);
}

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

CTextPiece DirectoryNameOf(uint8_t directoryIndex) {
    static const CTextPiece STORE_FOLDER = {".", 1};
    if (!WalkState.HasHeader()) return STORE_FOLDER;
    // The same verdict as the export's on the same record.
    EDirectoryVerdict verdict = DirectoryVerdictOf(
        directoryIndex, WalkState.GetHeader().ReadU32(IndexHeader::DIRECTORY_COUNT), WalkState.GetEntryCount());
    if (verdict == EDirectoryVerdict::NoDirectory) return STORE_FOLDER;
    const CDirectoryEntry* entry = verdict == EDirectoryVerdict::Named ? WalkState.FindEntry(directoryIndex) : nullptr;
    if (entry == nullptr) {
        uint32_t held = WalkState.GetEntryCount();
        throw CIndexDamage("Directory index " + std::to_string(directoryIndex) + " is not in the directory table (" +
                           std::to_string(held) + (held == 1 ? " entry" : " entries") + ").");
    }
    // The name bytes up to the first NUL among them, as CDirectoryEntry::Name.
    const char* name = reinterpret_cast<const char*>(entry->Bytes + DirectoryEntry::NAME);
    const void* end = memchr(name, 0, DirectoryEntry::NAME_LENGTH);
    return {name, end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - name) : DirectoryEntry::NAME_LENGTH};
}

CString GetDirectoryName(uint8_t directoryIndex) {
    CTextPiece name = DirectoryNameOf(directoryIndex);
    return CString(name.Text, name.Length);
}

void CIndexLister::PrintEntry(const CImagePtr& record) {
    // The template is read again only when it has been replaced.
    if (EntryTemplate != TemplateText) TakeUpTemplate();
    // Every text stays in the image until it is copied into the line; the
    // URL is decoded on its way in.
    CUrlRecordInPlace fields;
    ReadUrlRecordInPlace(record, fields);
    CTextPiece inserts[ENTRY_INSERTS];
    inserts[2] = DirectoryNameOf(fields.DirectoryIndex);
    inserts[0].Length = TimeText.Format(fields.EntryTime, &inserts[0].Text);
    char number[12];
    if (ShowsIndex) inserts[1] = {number, FormatSignedDecimal(number, fields.DirectoryIndex)};
    inserts[3] = {fields.FileName, fields.FileNameLength};
    inserts[4] = {fields.Url, fields.UrlLength, true};
    inserts[5] = {fields.Headers, fields.HeadersLength};
    // Only insert %6 shows the header text; it is read for every record all
    // the same, since a header text outside the image makes it faulty.
    if (ShowsHeaders) inserts[5].Length = LengthBeforeBlankLine(fields.Headers, fields.HeadersLength);

    Line.Clear();
    Template.Expand(Line, inserts);
    // The line end may go into the buffer's room, so the line leaves in one
    // plain write.
    char* text = Line.DataWithRoom(1);
    Out.LineWithRoom(text, Line.GetSize());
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
