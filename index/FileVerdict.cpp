/*
 * Judges from a file's leading bytes whether its header can be read and whether the header's first
 * hash table is where it says. Every fault found is gathered into one list, and the two outcomes
 * decide its prefix: an unreadable header outranks a missing table. A size field that disagrees is
 * listed beside such a failure but does not cause one, so alone it leaves Failed empty.
 */
#include "index/FileVerdict.h"

#include <cstdio>
#include <cstring>

#include "index/ImageView.h"
#include "index/IndexFormat.h"

namespace {

constexpr CFieldOffset FILE_SIZE = 0x1C;

uint32_t FieldAt(const uint8_t* data, uint64_t length, uint64_t at) {
    // Subtracting only after at is known to be within length keeps the test from wrapping. A field
    // not at hand reads as 0, so callers check the length before they report its value.
    if (at > length || length - at < 4) return 0;
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

bool HashTableAt(const uint8_t* data, uint64_t length, uint64_t at) {
    return at != 0 && FieldAt(data, length, at) == RECORD_HASH;
}

void Add(std::string& list, const std::string& fault) { list += (list.empty() ? "" : ", ") + fault; }

}  // namespace

CIndexFileVerdict JudgeIndexFile(const uint8_t* data, uint64_t available, uint64_t fileLength) {
    CIndexFileVerdict verdict;
    uint64_t length = available < fileLength ? available : fileLength;
    // The length is tested first, so memcmp never reads past a short or empty buffer.
    bool signature = length >= IndexHeader::SIGNATURE_TEST_LENGTH &&
                     memcmp(data, IndexHeader::SIGNATURE_TEST, IndexHeader::SIGNATURE_TEST_LENGTH) == 0;
    bool fixedPart = length >= IndexHeader::DIRECTORIES;
    bool small = fileLength <= UINT32_MAX;
    verdict.Readable = signature && fixedPart && small;

    std::string faults;
    if (!small) Add(faults, "the file has 4 GiB or more, which no index file holds");
    if (!signature) {
        std::string first;
        size_t shown = length < IndexHeader::SIGNATURE_TEST_LENGTH ? static_cast<size_t>(length)
                                                                  : IndexHeader::SIGNATURE_TEST_LENGTH;
        for (size_t i = 0; i < shown; ++i) {
            char hex[4];
            snprintf(hex, sizeof hex, "%02x", data[i]);
            first += (i == 0 ? "" : " ") + std::string(hex);
        }
        Add(faults, fileLength == 0 ? std::string("the file is empty")
                                    : "no signature (its first bytes are " + first + ")");
    }
    // An empty file is already reported as empty above.
    if (!fixedPart && length > 0) Add(faults, "cut short (" + std::to_string(length) + " bytes)");
    // The fields below tell an examiner how much of the header is gone.
    uint32_t sizeField = FieldAt(data, length, FILE_SIZE);
    if (length >= FILE_SIZE + 4 && sizeField != fileLength)
        Add(faults, "file size field " + std::to_string(sizeField) + " (the file has " + std::to_string(fileLength) +
                        " bytes)");
    uint32_t firstHash = FieldAt(data, length, IndexHeader::FIRST_HASH_OFFSET);
    bool table = HashTableAt(data, length, firstHash);
    // A table beyond the bytes at hand is not judged, unless it lies beyond the file too.
    bool judged = firstHash + uint64_t(4) <= length || firstHash + uint64_t(4) > fileLength;
    // With 4096 bytes at hand of a 1000000-byte file, an offset of 20480 is not judged: 20484 is
    // past the first but within the second.
    if (length >= IndexHeader::FIRST_HASH_OFFSET + 4 && !table && judged)
        Add(faults, "hash-table offset " + std::to_string(firstHash) + " names no hash table");

    if (!verdict.Readable) {
        verdict.Failed = "header: " + faults;
    } else if (!table && judged) {
        verdict.TablesFail = true;
        verdict.Failed = "tables: " + faults;
    }
    return verdict;
}
