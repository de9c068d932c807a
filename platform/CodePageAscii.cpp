// The code-page conversion both systems share: ASCII is copied as it is,
// anything else goes to the system's converter (posix/ or win32/CodePage.cpp).
#include "platform/CodePage.h"

#include <cstdint>
#include <cstring>

void CCodePage::AppendUtf8(std::string& out, std::string_view text) const {
    // Eight bytes at a time: most text is ASCII, which is copied as it is.
    const char* p = text.data();
    size_t n = text.size(), i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ULL) return AppendConverted(out, text);
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80) return AppendConverted(out, text);
    out.append(text);
}
