#pragma once
// An EWF image (an E01 and its segment files) read through a libewf handle
// of our own, handed to The Sleuth Kit as an external image. The handle keeps
// the list of chunks whose checksum failed, which the library's own EWF
// reading keeps to itself, and gives a chunk's bytes as they are stored
// rather than zeros; a set whose media cannot be read to its end is named.
#include <tsk/libtsk.h>

#include <cstdint>
#include <string>
#include <vector>

struct CEwfImage;

// A run of sectors whose chunk failed its checksum.
struct CSectorRange {
    uint64_t First = 0;
    uint64_t Count = 0;
};

// Null when the file is not an EWF image, or the build reads EWF no other
// way than The Sleuth Kit's (error empty: open it as the library would), or
// when it is one that cannot be opened (error says why). problems hears what
// is wrong with a set that still opens (a missing segment).
TSK_IMG_INFO* OpenEwfImage(const std::string& path, std::string& error, std::vector<std::string>& problems);
// The image opened above, or null for an image opened otherwise.
CEwfImage* AsEwfImage(TSK_IMG_INFO* image);
// Checksum errors that reads have met since the last call.
std::vector<CSectorRange> TakeChecksumErrors(CEwfImage* image);
uint64_t BytesPerSector(CEwfImage* image);
