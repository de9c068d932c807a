#include "listing/IndexLister.h"

#include <cstring>
#include <string>

#include "faults/SeException.h"
#include "platform/FaultTranslator.h"
#include "index/HeaderReader.h"
#include "index/IndexDamage.h"
#include "index/RecordReaders.h"
#include "listing/EntryText.h"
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

bool CIndexLister::OnHeader(const CImagePosition& header) {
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

bool CIndexLister::OnDirectory(uint32_t index, const CImagePosition& entry) {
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

const CTextPiece& CIndexLister::NameOfDirectory(uint8_t directoryIndex) {
    // The names belong to one walk's table; a later walk starts afresh.
    if (NamesOfWalk != WalkState.GetWalk()) {
        memset(NameKnown, 0, sizeof NameKnown);
        NamesOfWalk = WalkState.GetWalk();
    }
    if (!NameKnown[directoryIndex]) {
        // An index that is no name throws, and is asked again by the next record.
        CTextPiece name = DirectoryNameOf(directoryIndex);
        char* copy = NameCopies[directoryIndex];
        memcpy(copy, name.Text, name.Length);
        KnownNames[directoryIndex] = {copy, name.Length, false, true};
        NameKnown[directoryIndex] = true;
    }
    return KnownNames[directoryIndex];
}

CString GetDirectoryName(uint8_t directoryIndex) {
    CTextPiece name = DirectoryNameOf(directoryIndex);
    return CString(name.Text, name.Length);
}

void CIndexLister::PrintEntry(const CImagePosition& record) {
    // The template is read again only when it has been replaced.
    if (EntryTemplate != TemplateText) TakeUpTemplate();
    // Every text stays in the image until it is copied into the line; the
    // URL is decoded on its way in. A LEAK record is shown with the URL
    // layout, and any field outside the image makes the record faulty at
    // the first such read, in this order: file name, URL, header text,
    // directory index, entry time.
    CRecordFields fields(record.GetView(), record.GetOffset(), URL52_LAYOUT);
    CTextPiece inserts[ENTRY_INSERTS];
    CTextPiece& fileName = inserts[3];
    CTextPiece& url = inserts[4];
    CTextPiece& headers = inserts[5];
    // An offset of 0 names no local copy (history records leave it so).
    uint32_t fileNameOffset = fields.RequireU32(&CRecordLayout::FileNameOffset);
    if (fileNameOffset != 0) fileName.Length = fields.RequireText(fileNameOffset, FILE_NAME_LIMIT, &fileName.Text);
    url.Length = fields.RequireText(fields.RequireU32(&CRecordLayout::LocationOffset), URL_TEXT_LIMIT, &url.Text);
    url.DecodeAsUrl = true;
    // Only insert %6 shows the header text; it is read for every record all
    // the same, since a header text outside the image makes it faulty.
    uint32_t headerOffset = fields.RequireU32(&CRecordLayout::DataOffset);
    if (ShowsHeaders)
        headers.Length = fields.RequireText(headerOffset, URL_TEXT_LIMIT, &headers.Text);
    else
        fields.RequireTextInImage(headerOffset, URL_TEXT_LIMIT);
    uint8_t directoryIndex = fields.RequireU8(&CRecordLayout::DirectoryIndex);
    uint64_t entryTime = fields.RequireU64(&CRecordLayout::PrimaryTime);
    inserts[2] = NameOfDirectory(directoryIndex);
    inserts[0].Length = TimeText.Format(entryTime, &inserts[0].Text);
    static_assert(TIME_TEXT_ROOM >= CLineBuffer::SMALL_COPY, "the time text is copied in one piece");
    inserts[0].Padded = true;
    char number[12];
    if (ShowsIndex) inserts[1] = {number, FormatSignedDecimal(number, directoryIndex)};
    if (ShowsHeaders) headers.Length = LengthBeforeBlankLine(headers.Text, headers.Length);

    Line.Clear();
    Template.Expand(Line, inserts);
    // The line end may go into the buffer's room, so the line leaves in one
    // plain write.
    char* text = Line.DataWithRoom(1);
    Out.LineWithRoom(text, Line.GetSize());
}

bool CIndexLister::OnUrl(uint32_t, const CImagePosition& record) {
    PrintEntry(record);
    return true;
}

bool CIndexLister::OnLeak(uint32_t, const CImagePosition& record) {
    PrintEntry(record);
    return true;
}

bool CIndexLister::OnRedirect(uint32_t, const CImagePosition& record) {
    CRecordFields fields(record.GetView(), record.GetOffset(), REDR_LAYOUT);
    const char* url = nullptr;
    size_t length = fields.RequireFixedText(&CRecordLayout::LocationText, URL_TEXT_LIMIT, &url);
    Out.Line(url, length);
    return true;
}

bool CIndexLister::OnHash(uint32_t, const CImagePosition& record) {
    Out.Line(std::to_string(record.ReadU32(RecordHeader::BLOCK_COUNT)) + " blocks long, skipping.");
    return true;
}

bool CIndexLister::OnOther(uint32_t, const CImagePosition& record) {
    if (record.ReadU32(RecordHeader::SIGNATURE) == FILL_MARKER)
        Out.Line("Fill Data (0xBADFOOD)");
    else
        Out.Line(record.ReadFixedText(RecordHeader::SIGNATURE, 4));
    return true;
}
