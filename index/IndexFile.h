#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/PageBlock.h"

// Reads an index file whole into one page-aligned block, in one request, so
// that the bytes go from the system's cache to the image in one copy: the
// image, byte n of which is byte n of the file. Returns no image on any failure, with the reason in
// error; a file of 4 GiB or more, whose length a 32-bit count cannot hold, is
// such a failure.
CPageBlock LoadIndexFile(const char* path, uint32_t& length, std::string& error);
// The same for a caller that tells the failure in its own words.
CPageBlock LoadIndexFile(const char* path, uint32_t& length);
