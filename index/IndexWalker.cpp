#include "IndexWalker.h"

#include <cstring>
#include <new>
#include <string>

#include "Common/Src/SeException.h"
#include "Console.h"

CImagePtr CurrentHeader;
std::unique_ptr<CDirectoryEntry[]> DirectoryTable;
uint32_t DirectoryTableSize = 0;

CIndexWalker::CIndexWalker() : TypeMask(MASK_HEADER | MASK_DIRECTORY | MASK_URL | MASK_REDR | MASK_LEAK) {}

CIndexWalker::~CIndexWalker() = default;

bool CIndexWalker::OnHeader(const CImagePtr& header) {
    CurrentHeader = header;
    uint32_t count = header.ReadU32(HEADER_DIRECTORY_COUNT);
    if (count != 0) {
        // No more entries than the image can hold: an entry beyond it ends
        // the walk before it could be stored.
        uint32_t length = header.GetView().GetLength();
        uint32_t fit = length > HEADER_DIRECTORIES ? (length - HEADER_DIRECTORIES) / DIRECTORY_ENTRY_SIZE : 0;
        uint32_t size = count < fit ? count : fit;
        DirectoryTable.reset(size > 0 ? new (std::nothrow) CDirectoryEntry[size] : nullptr);
        DirectoryTableSize = DirectoryTable ? size : 0;
    }
    return true;
}

bool CIndexWalker::OnDirectory(uint32_t, const CImagePtr&) { return true; }
bool CIndexWalker::OnUrl(uint32_t, const CImagePtr&) { return true; }
bool CIndexWalker::OnRedirect(uint32_t, const CImagePtr&) { return true; }
bool CIndexWalker::OnLeak(uint32_t, const CImagePtr&) { return true; }
bool CIndexWalker::OnHash(uint32_t, const CImagePtr&) { return true; }
bool CIndexWalker::OnOther(uint32_t, const CImagePtr&) { return true; }

void CIndexWalker::EndWalk() {
    CurrentHeader = CImagePtr();
    DirectoryTable.reset();
    DirectoryTableSize = 0;
}

uint64_t CIndexWalker::DispatchRecord(uint32_t ordinal, const CImagePtr& record, bool& goOn) {
    uint32_t signature = record.ReadU32(RECORD_SIGNATURE);
    uint32_t bit;
    bool (CIndexWalker::*handler)(uint32_t, const CImagePtr&);
    switch (signature) {
    case RECORD_URL: bit = MASK_URL; handler = &CIndexWalker::OnUrl; break;
    case RECORD_REDR: bit = MASK_REDR; handler = &CIndexWalker::OnRedirect; break;
    case RECORD_LEAK: bit = MASK_LEAK; handler = &CIndexWalker::OnLeak; break;
    case RECORD_HASH: bit = MASK_HASH; handler = &CIndexWalker::OnHash; break;
    default: bit = MASK_OTHER; handler = &CIndexWalker::OnOther; break;
    }
    // The whole record header must lie in the image, so a position with fewer
    // than 8 bytes left is reported as a faulty record.
    uint64_t advance = record.ReadU32(RECORD_BLOCK_COUNT);
    // A block of any other kind is one block long whatever its bytes 4 to 7
    // hold; a count of 0 would stop the walk in place, so it steps one block.
    if (bit == MASK_OTHER || advance == 0) advance = 1;
    goOn = (TypeMask & bit) ? (this->*handler)(ordinal, record) : true;
    return advance;
}

void CIndexWalker::WalkMemory(const uint8_t* image, uint32_t length) {
    CImageView view(image, length);
    try {
        if (length < sizeof HEADER_TEST || memcmp(image, HEADER_TEST, sizeof HEADER_TEST) != 0) {
            WriteLine(stdout, "File is not a valid IE Index.Dat file.  Skipping...");
            return;
        }

        CImagePtr header(view, 0);
        if (IsSelected(MASK_HEADER))
            OnHeader(header);
        else
            CIndexWalker::OnHeader(header);

        uint32_t count = header.ReadU32(HEADER_DIRECTORY_COUNT);
        for (uint32_t index = 0; index < count; ++index) {
            uint64_t offset = HEADER_DIRECTORIES + static_cast<uint64_t>(DIRECTORY_ENTRY_SIZE) * index;
            // The entry must lie in the image before a handler may see it.
            view.Check(offset, DIRECTORY_ENTRY_SIZE);
            OnDirectory(index, CImagePtr(view, offset));
        }

        // 64-bit offsets: an advance past the end ends the walk instead of
        // wrapping back to a position already visited.
        uint64_t offset = header.ReadU32(HEADER_FIRST_HASH_OFFSET);
        uint32_t ordinal = 0;
        bool goOn = true;
        while (offset < length && goOn) {
            CImagePtr record(view, offset);
            uint64_t advance;
            try {
                advance = DispatchRecord(ordinal, record, goOn);
            } catch (CStdSeException* fault) {
                uint32_t signature = view.Contains(offset, 4) ? view.ReadU32(offset) : 0;
                std::string line = "Error while processing record " + std::to_string(ordinal) + ": offset " +
                                   std::to_string(offset) + " (record id=" + std::to_string(signature) +
                                   ") in file " + fault->GetDescription() + " Skipping record...";
                WriteLine(stderr, line);
                delete fault;
                advance = 1;
                goOn = true;
            }
            offset += advance * BLOCK_SIZE;
            ++ordinal;
        }
    } catch (CStdSeException* fault) {
        WriteLine(stderr, "WalkMemory: Exception " + fault->GetDescription() + " caught.  Ending processing...");
        delete fault;
    }
}
