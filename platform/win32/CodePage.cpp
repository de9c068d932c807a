/*
 * Turns a character-set name into a Windows code page number, then converts text from that page to
 * UTF-8 by way of UTF-16. AppendConverted works with the Number that a successful Open stores.
 */
#include "platform/CodePage.h"

#include "base/TextCompare.h"

#include <cstdint>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The number at the end of a name such as "windows-1252" or "cp437".
unsigned NumberAfter(const std::string& name, size_t prefix) {
    if (name.size() <= prefix) return 0;
    char* end = nullptr;
    unsigned long value = strtoul(name.c_str() + prefix, &end, 10);
    // Digits must run to the end of the name: "cp437" gives 437, while "cp437x" gives 0, which
    // Open takes as unknown.
    return *end == '\0' && value < 65536 ? static_cast<unsigned>(value) : 0;
}

}  // namespace

CCodePage::~CCodePage() = default;

bool CCodePage::Open(const std::string& name) {
    std::string lower;
    for (char c : name) lower += LowerAscii(c);
    unsigned number = 0;
    if (SameTextIgnoringCase(lower, "utf-8") || SameTextIgnoringCase(lower, "utf8")) number = CP_UTF8;
    else if (lower.rfind("windows-", 0) == 0) number = NumberAfter(lower, 8);
    else if (lower.rfind("cp", 0) == 0) number = NumberAfter(lower, 2);
    else if (lower.rfind("iso-8859-", 0) == 0) number = NumberAfter(lower, 9) ? 28590 + NumberAfter(lower, 9) : 0;
    else if (SameTextIgnoringCase(lower, "latin1")) number = 28591;
    else number = NumberAfter(lower, 0);
    CPINFO info;
    // GetCPInfo turns down pages this system lacks, and Number keeps its former value on failure.
    // "iso-8859-15" arrives here as 28590 + 15 = 28605.
    if (number == 0 || !GetCPInfo(number, &info)) return false;
    Number = number;
    return true;
}

void CCodePage::AppendConverted(std::string& out, std::string_view text) const {
    // The conversion calls count in int, so longer text is dropped whole.
    if (text.size() > 0x7FFFFFFF) return;
    int size = static_cast<int>(text.size());
    // Without a buffer the call only measures; empty text measures 0 and adds nothing.
    int wide = MultiByteToWideChar(Number, 0, text.data(), size, nullptr, 0);
    if (wide <= 0) return;
    std::vector<wchar_t> buffer(static_cast<size_t>(wide));
    MultiByteToWideChar(Number, 0, text.data(), size, buffer.data(), wide);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return;
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, &out[at], bytes, nullptr, nullptr);
}
