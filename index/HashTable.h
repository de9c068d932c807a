#pragma once
// The chain of hash tables of an index file, and the records their entries name.
#include <cstdint>
#include <functional>
#include <string>

#include "index/ImageView.h"

struct CHashEntry {
    uint32_t Value;
    uint32_t RecordOffset;

    // The value's five flag bits, and the hash above them.
    uint32_t Flags() const;
    uint32_t Hash() const;
};

// True when the entry names a record (neither unused nor freed).
bool IsLiveHashEntry(const CHashEntry& entry);

// The flag bits of a live entry in words: "url", "redirect" (0x04), "group"
// (0x08), each followed by ",locked" (0x02) and ",list" (0x10) when set.
std::string HashEntryFlagsText(uint32_t flags);

// Calls onEntry for every live entry of every table of the chain that starts
// at firstTable, and onTable for each table's offset. A table that does not
// lie in the image, does not begin with "HASH", or was already visited ends
// the chain; false then (the chain was damaged), true when it ended at a 0 link.
bool ReadHashChain(const CImageView& view, uint64_t firstTable, const std::function<void(uint64_t)>& onTable,
                   const std::function<void(const CHashEntry&)>& onEntry);
