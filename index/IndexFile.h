#pragma once
#include <cstdint>
#include <memory>

// Reads an index file whole into memory: the image, byte n of which is byte n
// of the file. Returns no image on any failure (the caller reports it); a file
// of 4 GiB or more, whose length a 32-bit count cannot hold, is such a failure.
std::unique_ptr<uint8_t[]> LoadIndexFile(const char* path, uint32_t& length);
