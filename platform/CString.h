#pragma once
// The kit's 8-bit text type: texts that are formatted, loaded from the string
// table or cached. Bytes are kept as they stand, with no code-page conversion.
#include <cstddef>
#include <cstdint>
#include <string>

class CString {
public:
    CString() = default;
    CString(const char* text) : Text(text != nullptr ? text : "") {}
    CString(const char* text, size_t length) : Text(text, length) {}
    explicit CString(std::string text) : Text(std::move(text)) {}

    // Construction from a string resource id; empty when the id is unknown.
    static CString FromResource(uint32_t id);
    bool LoadFromResource(uint32_t id);

#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void Format(const char* format, ...);

    // Replaces every occurrence of old, found left to right without overlap;
    // returns the number of replacements.
    int Replace(const char* old, const char* replacement);

    size_t GetLength() const { return Text.size(); }
    bool IsEmpty() const { return Text.empty(); }
    const char* GetString() const { return Text.c_str(); }
    operator const char*() const { return Text.c_str(); }
    const std::string& Str() const { return Text; }

    CString& operator=(const char* text) {
        Text = text != nullptr ? text : "";
        return *this;
    }
    CString& operator+=(const CString& other) {
        Text += other.Text;
        return *this;
    }
    bool operator==(const CString& other) const { return Text == other.Text; }
    bool operator!=(const CString& other) const { return Text != other.Text; }

private:
    std::string Text;
};
