#pragma once
// The digit writers every text writer uses: decimal and hex digits written
// at a position, without allocation or locale.
#include <cstdint>
#include <cstring>

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The decimal digits of value (as "%llu" writes them) at out, which has room
// for 20; returns the position after the last.
inline char* WriteDecimal(char* out, uint64_t value) {
    char digits[20];
    char* end = digits + sizeof digits;
    char* at = end;
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    size_t length = static_cast<size_t>(end - at);
    memcpy(out, at, length);
    return out + length;
}

// The digits of a field of a date or time: value zero-padded to at least
// width digits (as "%0*u" does), at out, which has room for 10 or width;
// returns the position after the last.
inline char* WritePaddedDecimal(char* out, unsigned value, int width) {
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
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    for (; width > count; --width) *out++ = '0';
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
