/*
 * Fills a string from a resource, from printf-style arguments or by replacement in place; a failed
 * load or format leaves it empty.
 */
#include "platform/CString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/Resources.h"

CString CString::FromResource(uint32_t id) {
    CString text;
    text.LoadFromResource(id);
    return text;
}

bool CString::LoadFromResource(uint32_t id) {
    std::string value;
    bool found = LoadStringResource(id, value);
    Text = found ? value : std::string();
    return found;
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    // Measuring uses up its argument list, so it gets a copy and args stays fresh for the writing
    // pass.
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        Text.clear();
    } else {
        std::string result(static_cast<size_t>(length) + 1, '\0');
        vsnprintf(&result[0], result.size(), format, args);
        result.resize(static_cast<size_t>(length));
        // Swapped in only now, so an argument may point into the old text.
        Text.swap(result);
    }
    va_end(args);
}

int CString::Replace(const char* old, const char* replacement) {
    size_t oldLength = strlen(old);
    if (oldLength == 0) return 0;
    size_t newLength = strlen(replacement);
    int count = 0;
    size_t position = 0;
    while ((position = Text.find(old, position, oldLength)) != std::string::npos) {
        Text.replace(position, oldLength, replacement, newLength);
        // Resuming after the inserted text keeps "a" to "aa" from matching its own output forever:
        // "aa" becomes "aaaa", count 2.
        position += newLength;
        ++count;
    }
    return count;
}
