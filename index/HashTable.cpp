/*
 * Walks the linked hash tables of an index image and passes on the entries that name a record.
 * ReadHashChain checks each table before it uses it, filters the entries through IsLiveHashEntry
 * and then follows the link to the next table. Results go out through callbacks as they are found,
 * so what was reported before a damaged link stays reported.
 */
#include "index/HashTable.h"

#include <set>

#include "index/IndexFormat.h"
#include "index/RecordLayout.h"

uint32_t CHashEntry::Flags() const { return Value & HASH_FLAG_BITS; }
uint32_t CHashEntry::Hash() const { return Value & ~HASH_FLAG_BITS; }

std::string HashEntryFlagsText(uint32_t flags) {
    // Redirect is tested first and wins if the group bit is set too. Flags 0x06 give
    // "redirect,locked".
    std::string text = flags & HASH_FLAG_REDIRECT ? "redirect" : flags & HASH_FLAG_GROUP ? "group" : "url";
    if (flags & HASH_FLAG_LOCKED) text += ",locked";
    if (flags & HASH_FLAG_LIST) text += ",list";
    return text;
}

bool IsLiveHashEntry(const CHashEntry& entry) {
    // Equal words name no record; this also drops a slot filled with zeros.
    if (entry.RecordOffset == entry.Value) return false;
    if (entry.Value == HASH_UNUSED_FILL || entry.Value == HASH_UNUSED_FREED) return false;
    uint32_t flags = entry.Value & HASH_FLAG_MASK;
    return flags != HASH_FLAG_FREED && flags != HASH_FLAG_UNKNOWN;
}

bool ReadHashChain(const CImageView& view, uint64_t firstTable, const std::function<void(uint64_t)>& onTable,
                   const std::function<void(const CHashEntry&)>& onEntry) {
    std::set<uint64_t> visited;
    uint64_t table = firstTable;
    while (table != 0) {
        // The visited set ends a chain that links back to itself. The insertion comes last, so
        // only an offset that passed the other tests is remembered.
        if (!view.Contains(table, HASH_ENTRIES) || view.ReadU32(table + RecordHeader::SIGNATURE) != RECORD_HASH ||
            !visited.insert(table).second)
            return false;
        onTable(table);
        uint64_t size = static_cast<uint64_t>(view.ReadU32(table + HASH_BLOCK_COUNT)) * BLOCK_SIZE;
        // A table that claims more than the image holds is read as far as it lies in it.
        uint64_t end = table + size;
        if (end > view.GetLength()) end = view.GetLength();
        // Only entries that lie whole before the end are read. A block count of 0 gives no
        // entries, but the table's link is still followed.
        for (uint64_t entry = table + HASH_ENTRIES; entry + HASH_ENTRY_SIZE <= end; entry += HASH_ENTRY_SIZE) {
            CHashEntry value{view.ReadU32(entry + HASH_ENTRY_VALUE), view.ReadU32(entry + HASH_ENTRY_RECORD)};
            if (IsLiveHashEntry(value)) onEntry(value);
        }
        table = view.ReadU32(table + HASH_NEXT_TABLE);
    }
    return true;
}
