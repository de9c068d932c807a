#include "index/IndexWalker.h"

#include "platform/MemoryHints.h"

#include <new>
#include <string>

#include "faults/SeException.h"
#include "index/IndexDamage.h"
#include "platform/Console.h"

CWalkState WalkState;

void CWalkState::Begin(const CImagePosition& header) {
    Header = header;
    ++Walk;
}

void CWalkState::AllocateTable(uint32_t entries) {
    // An allocation that fails ends the walk as memory that ran out.
    Table.reset(entries > 0 ? new CDirectoryEntry[entries]() : nullptr);
    EntryCount = entries;
}

void CWalkState::End() {
    Header = CImagePosition();
    Table.reset();
    EntryCount = 0;
}

CIndexWalker::CIndexWalker() : TypeMask(MASK_HEADER | MASK_DIRECTORY | MASK_URL | MASK_REDR | MASK_LEAK) {}

CIndexWalker::~CIndexWalker() = default;

bool CIndexWalker::OnHeader(const CImagePosition& header) {
    WalkState.Begin(header);
    uint32_t count = header.ReadU32(IndexHeader::DIRECTORY_COUNT);
    if (count != 0) {
        // Room for the entries the walk will visit, no more.
        bool cut = false;
        WalkState.AllocateTable(DirectoryEntriesToVisit(header, cut));
    }
    return true;
}

bool CIndexWalker::OnDirectory(uint32_t, const CImagePosition&) { return true; }
bool CIndexWalker::OnUrl(uint32_t, const CImagePosition&) { return true; }
bool CIndexWalker::OnRedirect(uint32_t, const CImagePosition&) { return true; }
bool CIndexWalker::OnLeak(uint32_t, const CImagePosition&) { return true; }
bool CIndexWalker::OnHash(uint32_t, const CImagePosition&) { return true; }
bool CIndexWalker::OnOther(uint32_t, const CImagePosition&) { return true; }

void CIndexWalker::EndWalk() { WalkState.End(); }


uint64_t CIndexWalker::DispatchRecord(uint32_t ordinal, const CImagePosition& record, bool& goOn) {
    uint32_t signature = record.ReadU32(RecordHeader::SIGNATURE);
    uint32_t bit;
    bool (CIndexWalker::*handler)(uint32_t, const CImagePosition&);
    switch (signature) {
    case RECORD_URL: bit = MASK_URL; handler = &CIndexWalker::OnUrl; break;
    case RECORD_REDR: bit = MASK_REDR; handler = &CIndexWalker::OnRedirect; break;
    case RECORD_LEAK: bit = MASK_LEAK; handler = &CIndexWalker::OnLeak; break;
    case RECORD_HASH: bit = MASK_HASH; handler = &CIndexWalker::OnHash; break;
    default: bit = MASK_OTHER; handler = &CIndexWalker::OnOther; break;
    }
    // The whole record header must lie in the image, so a position with fewer
    // than 8 bytes left is reported as a faulty record.
    uint64_t advance = record.ReadU32(RecordHeader::BLOCK_COUNT);
    // A block of any other kind is one block long whatever its bytes 4 to 7
    // hold; a count of 0 would stop the walk in place, so it steps one block.
    if (bit == MASK_OTHER || advance == 0) advance = 1;
    goOn = (TypeMask & bit) ? (this->*handler)(ordinal, record) : true;
    return advance;
}

namespace {

// How far ahead of a record the walk asks for the file's bytes.
constexpr uint64_t READ_AHEAD = 2 * 4096;

std::string RecordFaultLine(uint32_t ordinal, uint64_t offset, const CImageView& view, const std::string& description) {
    uint32_t signature = view.Contains(offset, 4) ? view.ReadU32(offset) : 0;
    return "Error while processing record " + std::to_string(ordinal) + ": offset " + std::to_string(offset) +
           " (record id=" + std::to_string(signature) + ") in file " + description + " Skipping record...";
}

std::string EntryCount(uint64_t count) { return std::to_string(count) + (count == 1 ? " entry" : " entries"); }

}  // namespace

void CIndexWalker::OnDirectoryTableCut(uint32_t headerCount, uint32_t visited) {
    WriteLine(stderr, "Directory count " + std::to_string(headerCount) + " is more than the file holds; " +
                          EntryCount(visited) + " read.");
}

void CIndexWalker::OnNotIndexFile() { WriteLine(stdout, "File is not a valid IE Index.Dat file.  Skipping..."); }

void CIndexWalker::OnRecordFault(uint32_t ordinal, uint64_t offset, const CImageView& view,
                                 const std::string& description) {
    WriteLine(stderr, RecordFaultLine(ordinal, offset, view, description));
}

void CIndexWalker::OnWalkEnded(const std::string& description) {
    WriteLine(stderr, "WalkMemory: Exception " + description + " caught.  Ending processing...");
}

uint64_t CIndexWalker::FirstRecordOffset(const CImagePosition& header) { return header.ReadU32(IndexHeader::FIRST_HASH_OFFSET); }

void CIndexWalker::WalkMemory(const uint8_t* image, uint32_t length) {
    CImageView view(image, length);
    try {
        if (!view.Contains(IndexHeader::SIGNATURE, IndexHeader::SIGNATURE_TEST_LENGTH) ||
            view.ReadFixedText(IndexHeader::SIGNATURE, IndexHeader::SIGNATURE_TEST_LENGTH) !=
                IndexHeader::SIGNATURE_TEST) {
            OnNotIndexFile();
            return;
        }

        CImagePosition header(view, 0);
        if (IsSelected(MASK_HEADER))
            OnHeader(header);
        else
            CIndexWalker::OnHeader(header);

        bool cut = false;
        uint32_t visit = DirectoryEntriesToVisit(header, cut);
        for (uint32_t index = 0; index < visit; ++index) {
            uint64_t offset = IndexHeader::DIRECTORIES + static_cast<uint64_t>(DirectoryEntry::SIZE) * index;
            // The entry must lie in the image before a handler may see it.
            view.Check(offset, DirectoryEntry::SIZE);
            OnDirectory(index, CImagePosition(view, offset));
        }
        if (cut) OnDirectoryTableCut(header.ReadU32(IndexHeader::DIRECTORY_COUNT), visit);

        // 64-bit offsets: an advance past the end ends the walk instead of
        // wrapping back to a position already visited.
        uint64_t offset = FirstRecordOffset(header);
        uint32_t ordinal = 0;
        bool goOn = true;
        while (offset < length && goOn) {
            // Records lie in file order: the bytes a few pages on are asked
            // for now, so that they are in the cache when the walk gets there.
            if (length - offset > READ_AHEAD) HintReadSoon(image + offset + READ_AHEAD);
            CImagePosition record(view, offset);
            uint64_t advance;
            try {
                advance = DispatchRecord(ordinal, record, goOn);
            } catch (CStdSeException* fault) {
                std::string description = fault->GetDescription();
                delete fault;
                OnRecordFault(ordinal, offset, view, description);
                advance = 1;
                goOn = true;
            } catch (const CIndexDamage& damage) {
                // The record was read whole, so the walk steps over it by its count.
                OnRecordFault(ordinal, offset, view, damage.GetDescription());
                uint32_t count = view.Contains(offset, RecordHeader::SIZE) ? view.ReadU32(offset + RecordHeader::BLOCK_COUNT) : 1;
                advance = count != 0 ? count : 1;
                goOn = true;
            } catch (const std::bad_alloc&) {
                OnRecordFault(ordinal, offset, view, OUT_OF_MEMORY_DESCRIPTION);
                advance = 1;
                goOn = true;
            }
            if (advance * BLOCK_SIZE > length - offset) advance = OnCountPastEnd(record, advance);
            offset += advance * BLOCK_SIZE;
            ++ordinal;
        }
    } catch (CStdSeException* fault) {
        std::string description = fault->GetDescription();
        delete fault;
        OnWalkEnded(description);
    } catch (const CIndexDamage& damage) {
        OnWalkEnded(damage.GetDescription());
    } catch (const std::bad_alloc&) {
        OnWalkEnded(OUT_OF_MEMORY_DESCRIPTION);
    }
}

uint64_t CIndexWalker::OnCountPastEnd(const CImagePosition&, uint64_t advance) { return advance; }
