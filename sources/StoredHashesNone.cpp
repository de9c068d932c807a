// Stored hashes on a build without libewf.
#include "sources/StoredHashes.h"

EStoredHashes ReadStoredHashes(const std::string&, std::vector<CStoredHash>&, std::string& error) {
    error = "this build does not read the hashes an image format stores (no libewf); ewfinfo shows them";
    return EStoredHashes::Unavailable;
}
