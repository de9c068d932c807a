#pragma once
// The hashes an image format keeps of the media it holds, as the acquisition
// wrote them (an E01's MD5 and SHA-1): an examiner compares them with the
// hashes of what was read. Read through libewf where the build has it.
#include <string>
#include <vector>

struct CStoredHash {
    std::string Name;   // "MD5", "SHA1", as the format names it
    std::string Value;  // lower-case hex, as stored
};

enum class EStoredHashes {
    NotStored,    // not a format that keeps hashes (a raw image)
    Read,         // hashes holds what the image keeps (possibly nothing)
    Unavailable,  // the build cannot read them, or the image would not open: error says why
};

EStoredHashes ReadStoredHashes(const std::string& path, std::vector<CStoredHash>& hashes, std::string& error);
