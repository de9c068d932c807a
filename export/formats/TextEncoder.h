#pragma once
// The file's 8-bit text as the formats write it: converted to UTF-8 from the
// chosen code page, or kept byte for byte (--raw, CSV only).
#include <string>
#include <string_view>

#include "platform/CodePage.h"

class CTextEncoder {
public:
    CTextEncoder(const CCodePage* codePage, bool raw) : CodePage(codePage), Raw(raw) {}
    void Append(std::string& out, std::string_view text) const {
        if (Raw || CodePage == nullptr)
            out.append(text);
        else
            CodePage->AppendUtf8(out, text);
    }

private:
    const CCodePage* CodePage;
    bool Raw;
};
