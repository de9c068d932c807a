#include "platform/CodePage.h"

#include <cstdint>
#include <cstring>

#include <iconv.h>

#include <cerrno>

namespace {
const char REPLACEMENT[] = "\xEF\xBF\xBD";
}

CCodePage::~CCodePage() {
    if (Handle != nullptr) iconv_close(static_cast<iconv_t>(Handle));
}

bool CCodePage::Open(const std::string& name) {
    iconv_t converter = iconv_open("UTF-8", name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    if (Handle != nullptr) iconv_close(static_cast<iconv_t>(Handle));
    Handle = converter;
    return true;
}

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

void CCodePage::AppendConverted(std::string& out, std::string_view text) const {
    iconv_t converter = static_cast<iconv_t>(Handle);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* outAt = buffer;
        size_t outLeft = sizeof buffer;
        size_t done = iconv(converter, &in, &inLeft, &outAt, &outLeft);
        out.append(buffer, static_cast<size_t>(outAt - buffer));
        if (done != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // A byte the code page does not define, or a sequence cut short.
        out += REPLACEMENT;
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
}
