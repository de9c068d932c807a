#pragma once
// Comparisons of option and location names, which ignore the case of the
// ASCII letters A to Z only, as the C runtime's comparisons in the "C" locale do.
#include <cstddef>
#include <string_view>

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first count characters of a and b are the same, or both texts whole
// when they end sooner.
inline bool SameLeadingCharsIgnoringCase(const char* a, const char* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
        if (a[i] == '\0') return true;
    }
    return true;
}

// Both texts whole are the same.
inline bool EqualsIgnoringCase(const char* text, const char* name) {
    return SameLeadingCharsIgnoringCase(text, name, static_cast<size_t>(-1));
}

inline bool BeginsIgnoringCase(const char* text, const char* prefix) {
    size_t length = 0;
    while (prefix[length] != '\0') ++length;
    return SameLeadingCharsIgnoringCase(text, prefix, length);
}

// The same for texts that need not end in a NUL.
inline bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

inline bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameTextIgnoringCase(text.substr(0, prefix.size()), prefix);
}
