#pragma once
// Bytes as lower-case hex digits, two a byte (a digest as sha256sum shows it).
#include <cstddef>
#include <cstdint>
#include <string>

std::string HexText(const uint8_t* bytes, size_t count);
