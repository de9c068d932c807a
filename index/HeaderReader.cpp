/*
 * Reads an index file's header into a value that records, field by field, what was there and what
 * was damaged. ReadIndexHeader takes the signature and the numeric fields first, then as many
 * directory entries as DirectoryEntriesToVisit finds room for. That number and the header's own
 * count are what DirectoryVerdictOf needs to judge a record's directory index. A short or damaged
 * header thus still yields the fields it does hold.
 */
#include "index/HeaderReader.h"

#include "index/IndexFormat.h"
#include "index/RecordLayout.h"

namespace {

// A field that does not fit is marked and keeps its zero value, with Present false. T must be 4 or
// 8 bytes wide, because any size other than 8 is read as 4 bytes.
template <class T>
void ReadField(const CImageView& view, uint64_t offset, CField<T>& field) {
    if (!view.Contains(offset, sizeof(T))) return field.Mark(EFieldDamage::OutsideFile);
    field.Set(sizeof(T) == 8 ? static_cast<T>(view.ReadU64(offset)) : static_cast<T>(view.ReadU32(offset)));
}

}  // namespace

const char* FieldDamageText(EFieldDamage damage) {
    // There is no default case, so a compiler can warn when a new damage has no phrase here.
    switch (damage) {
    case EFieldDamage::None: return "";
    case EFieldDamage::OutsideFile: return "lies outside the file";
    case EFieldDamage::OutsideRecord: return "lies outside the record";
    case EFieldDamage::RunsIntoLiveRecord: return "runs into a live record, cut where it begins";
    case EFieldDamage::RunsOutOfRecord: return "runs out of the record, cut at its end";
    case EFieldDamage::NotADate: return "is no date";
    case EFieldDamage::ImplausibleTime: return "lies outside 1970 to 2100";
    case EFieldDamage::Fill: return "holds fill, not an offset";
    }
    return "";
}

// The header's count and first hash offset must lie in the image, as both are read here unchecked.
// A table that fits the file is taken at its full count, even if it runs past the first hash
// offset.
uint32_t DirectoryEntriesToVisit(const CImagePosition& header, bool& cut) {
    uint32_t count = header.ReadU32(IndexHeader::DIRECTORY_COUNT);
    uint64_t length = header.GetView().GetLength();
    cut = IndexHeader::DIRECTORIES + static_cast<uint64_t>(DirectoryEntry::SIZE) * count > length;
    if (!cut) return count;
    // A count the file cannot hold: the table ends where the records begin,
    // or at the end of the image if that comes first.
    uint64_t end = header.ReadU32(IndexHeader::FIRST_HASH_OFFSET);
    if (end > length) end = length;
    // Rounds down, so a partly held entry is not counted: room for three and a half gives 3. An
    // end at or before the table's start gives 0 instead of a wrapped subtraction.
    uint64_t held = end > IndexHeader::DIRECTORIES ? (end - IndexHeader::DIRECTORIES) / DirectoryEntry::SIZE : 0;
    return held < count ? static_cast<uint32_t>(held) : count;
}

void AppendListedSignature(const CImageView& view, std::string& out, size_t extra) {
    view.AppendText(IndexHeader::SIGNATURE, out, extra);
}

CIndexHeaderValue ReadIndexHeader(const CImageView& view) {
    CIndexHeaderValue header;
    uint32_t span = view.GetLength() < HEADER_SIGNATURE_LENGTH ? view.GetLength() : HEADER_SIGNATURE_LENGTH;
    std::string signature = view.ReadFixedText(IndexHeader::SIGNATURE, span);
    // A text that fills a file this short may go on past its end, so it is marked; a shorter one
    // ended within it. Set below leaves the mark in place, and the text is kept.
    if (span < HEADER_SIGNATURE_LENGTH && signature.size() == span) header.Signature.Mark(EFieldDamage::OutsideFile);
    // The version is what follows the last "Ver ": "Ver 5.2" gives "5.2". Without it VersionText
    // stays unread, and only "4.7" changes Version from its default.
    size_t at = signature.rfind("Ver ");
    if (at != std::string::npos) {
        header.VersionText.Set(signature.substr(at + 4));
        if (header.VersionText.Value == "4.7") header.Version = EFormatVersion::V47;
    }
    header.Signature.Set(std::move(signature));
    ReadField(view, HEADER_FILE_SIZE, header.FileSize);
    ReadField(view, IndexHeader::FIRST_HASH_OFFSET, header.FirstHashOffset);
    ReadField(view, HEADER_BLOCK_COUNT, header.BlockCount);
    ReadField(view, HEADER_ALLOCATED_BLOCKS, header.AllocatedBlocks);
    ReadField(view, HEADER_CACHE_LIMIT, header.CacheLimit);
    ReadField(view, HEADER_CACHE_SIZE, header.CacheSize);
    ReadField(view, HEADER_EXEMPT_SIZE, header.ExemptSize);
    ReadField(view, IndexHeader::DIRECTORY_COUNT, header.DirectoryCount);
    // DirectoryEntriesToVisit reads both fields without a check, so without either one the
    // directories are left empty.
    if (!header.DirectoryCount.Present || !header.FirstHashOffset.Present) return header;
    uint32_t visit = DirectoryEntriesToVisit(CImagePosition(view, 0), header.TableCut);
    // The number is bounded by what the file holds, so a false count cannot ask for a huge
    // reservation, and each entry read below lies whole in the image.
    header.Directories.reserve(visit);
    for (uint32_t index = 0; index < visit; ++index) {
        uint64_t entry = IndexHeader::DIRECTORIES + static_cast<uint64_t>(DirectoryEntry::SIZE) * index;
        CDirectoryValue directory;
        directory.FileCount = view.ReadU32(entry + DIRECTORY_FILE_COUNT);
        directory.Name = view.ReadFixedText(entry + DirectoryEntry::NAME, DirectoryEntry::NAME_LENGTH);
        header.Directories.push_back(std::move(directory));
    }
    return header;
}

// heldCount is the number of entries actually read. With a header count of 10 and 4 held, index 2
// is Named, 6 is CutTable and 12 is BeyondTable. The store folder's index is a marker, not a
// position, so it is tested before any comparison.
EDirectoryVerdict DirectoryVerdictOf(uint8_t index, uint32_t headerCount, uint32_t heldCount) {
    if (headerCount == 0 || index == UrlRecord::DIRECTORY_INDEX_STORE_FOLDER) return EDirectoryVerdict::NoDirectory;
    if (index < heldCount) return EDirectoryVerdict::Named;
    return index < headerCount ? EDirectoryVerdict::CutTable : EDirectoryVerdict::BeyondTable;
}

const char* DirectoryVerdictText(EDirectoryVerdict verdict) {
    switch (verdict) {
    case EDirectoryVerdict::BeyondTable: return "lies beyond the directory table";
    case EDirectoryVerdict::CutTable: return "names an entry of the directory table the file does not hold";
    // The other verdicts are no damage and get an empty text.
    default: return "";
    }
}
