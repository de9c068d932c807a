#pragma once
// The file's 8-bit text as the formats write it: converted to UTF-8 from the
// chosen code page, or kept byte for byte (--raw, CSV only).
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/TextEscapes.h"
#include "export/formats/ExportThreads.h"
#include "platform/CodePage.h"

#if BRINDLEWICK_EXPORT_THREADS
#include <mutex>
#endif

class CTextEncoder {
public:
    CTextEncoder(const CCodePage* codePage, bool raw) : CodePage(codePage), Raw(raw) {}
    void Append(std::string& out, std::string_view text) const {
        if (KeepsBytes() || IsAsciiText(text)) {
            out.append(text);
            return;
        }
        std::string converted;
        out.append(Encode(text, converted));
    }
    // True when texts are written as they are (raw, or no code page).
    bool KeepsBytes() const { return Raw || CodePage == nullptr; }
    // The text as written: itself when it is kept raw or is ASCII (which
    // every code page here leaves as it is), else converted into scratch.
    std::string_view Encode(std::string_view text, std::string& scratch) const {
        if (Raw || CodePage == nullptr || IsAsciiText(text)) return text;
        scratch.clear();
        // One converter serves every thread that formats (iconv keeps a
        // state), so they take turns; converted texts are rare.
#if BRINDLEWICK_EXPORT_THREADS
        static std::mutex converting;
        std::lock_guard<std::mutex> hold(converting);
#endif
        CodePage->AppendUtf8(scratch, text);
        return scratch;
    }

private:
    const CCodePage* CodePage;
    bool Raw;
};
