#pragma once
// Comparisons of option and location names, which ignore the case of the
// ASCII letters A to Z only, as the C runtime's comparisons in the "C" locale do.
#include <cstddef>

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first count characters of a and b, or both texts whole when they end sooner.
inline bool EqualIgnoringCase(const char* a, const char* b, size_t count = static_cast<size_t>(-1)) {
    for (size_t i = 0; i < count; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
        if (a[i] == '\0') return true;
    }
    return true;
}

inline bool EqualsIgnoringCase(const char* text, const char* name) { return EqualIgnoringCase(text, name); }

inline bool BeginsIgnoringCase(const char* text, const char* prefix) {
    size_t length = 0;
    while (prefix[length] != '\0') ++length;
    return EqualIgnoringCase(text, prefix, length);
}
