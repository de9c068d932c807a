/*
 * Converts text from a named code page to UTF-8 through one iconv converter, which a successful
 * Open must supply before AppendConverted runs.
 */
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
    // The old converter goes only once the new one exists, so a failed Open leaves the former code
    // page usable.
    if (Handle != nullptr) iconv_close(static_cast<iconv_t>(Handle));
    Handle = converter;
    return true;
}

void CCodePage::AppendConverted(std::string& out, std::string_view text) const {
    iconv_t converter = static_cast<iconv_t>(Handle);
    // Clears shift state left by an earlier text.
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
        // Only the buffer was full; in and inLeft have advanced, so the loop resumes there.
        if (errno == E2BIG) continue;
        // A byte the code page does not define, or a sequence cut short.
        out += REPLACEMENT;
        // Skipping one byte guarantees progress.
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
}
