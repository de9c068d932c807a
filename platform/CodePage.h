#pragma once
// Converts a file's 8-bit text from a code page to UTF-8, through the
// system's converter (iconv on POSIX, MultiByteToWideChar on Windows).
#include <string>
#include <string_view>

class CCodePage {
public:
    CCodePage() = default;
    ~CCodePage();
    CCodePage(const CCodePage&) = delete;
    CCodePage& operator=(const CCodePage&) = delete;

    // Names as iconv knows them ("windows-1252", "cp437", "iso-8859-1",
    // "utf-8"); on Windows also "cpNNNN" or a bare code page number. False
    // when the system has no such converter.
    bool Open(const std::string& name);

    // Appends the text converted to UTF-8. ASCII is copied as it is; a byte
    // the code page does not define becomes U+FFFD.
    void AppendUtf8(std::string& out, std::string_view text) const;

private:
    void AppendConverted(std::string& out, std::string_view text) const;
    void* Handle = nullptr;
    unsigned Number = 0;
};
