#include "base/HexText.h"

std::string HexText(const uint8_t* bytes, size_t count) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex(2 * count, '0');
    for (size_t i = 0; i < count; ++i) {
        hex[2 * i] = DIGITS[bytes[i] >> 4];
        hex[2 * i + 1] = DIGITS[bytes[i] & 15];
    }
    return hex;
}
