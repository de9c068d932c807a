#pragma once
// The digit writers every text writer uses: decimal and hex digits written
// at a position, without allocation or locale.
#include <cstdint>

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Writes value in decimal, zero-padded to at least width digits (as "%0*u"
// does), and returns the position after the last digit. out has room for
// the digits of the type (20 for 64 bits) or width, whichever is more. The
// type's own width is kept: a 32-bit value is divided as 32 bits.
template <typename Unsigned>
inline char* WriteDecimal(char* out, Unsigned value, int width = 1) {
    // The widths of a time text's fields, written without a loop.
    if (width == 2 && value < 100u) {
        out[0] = static_cast<char>('0' + value / 10u);
        out[1] = static_cast<char>('0' + value % 10u);
        return out + 2;
    }
    if (width == 4 && value < 10000u) {
        out[0] = static_cast<char>('0' + value / 1000u);
        out[1] = static_cast<char>('0' + value / 100u % 10u);
        out[2] = static_cast<char>('0' + value / 10u % 10u);
        out[3] = static_cast<char>('0' + value % 10u);
        return out + 4;
    }
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    while (count < width) *out++ = '0', --width;
    while (count > 0) *out++ = digits[--count];
    return out;
}

// "0x" and the eight lowercase hex digits of value; returns the position
// after them (10 bytes on).
inline char* WriteHex32(char* out, uint32_t value) {
    out[0] = '0';
    out[1] = 'x';
    for (int i = 0; i < 8; ++i) out[2 + i] = HEX_DIGITS[(value >> (28 - 4 * i)) & 0xF];
    return out + 10;
}
