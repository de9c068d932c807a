#include "TextHelpers.h"

#include <cstdio>
#include <cstring>

#include "LocalTime.h"

namespace {

// Escape digits are 0-9 and uppercase A-F only.
int EscapeDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string DecodeUrl(const char* text) {
    std::string result;
    result.reserve(strlen(text) < URL_TEXT_LIMIT ? strlen(text) : URL_TEXT_LIMIT);
    for (const char* p = text; *p != '\0' && result.size() < URL_TEXT_LIMIT; ++p) {
        if (*p == '%' && p[1] != '\0' && p[2] != '\0') {
            int high = EscapeDigit(p[1]);
            int low = EscapeDigit(p[2]);
            if (high >= 0 && low >= 0) {
                char byte = static_cast<char>(high * 16 + low);
                if (byte == '\0') break;
                result += byte;
                p += 2;
                continue;
            }
        }
        result += *p;
    }
    return result;
}

void CutAtBlankLine(char* text) {
    char* blank = strstr(text, "\r\n\r\n");
    if (blank != nullptr) *blank = '\0';
}

bool FormatInserts(CString& output, const char* templateText, std::initializer_list<CInsert> inserts) {
    std::string result;
    const char* p = templateText;
    while (*p != '\0') {
        if (*p != '%') {
            const char* next = strchr(p, '%');
            size_t run = next != nullptr ? static_cast<size_t>(next - p) : strlen(p);
            result.append(p, run);
            p += run;
            continue;
        }
        if (p[1] >= '1' && p[1] <= '9') {
            unsigned number = static_cast<unsigned>(p[1] - '0');
            p += 2;
            if (*p >= '0' && *p <= '9') number = number * 10 + static_cast<unsigned>(*p++ - '0');
            if (number > inserts.size()) {
                output = "";
                return false;
            }
            const CInsert& insert = inserts.begin()[number - 1];
            bool asNumber = strncmp(p, "!d!", 3) == 0;
            if (asNumber) p += 3;
            if (insert.IsNumber) {
                char digits[16];
                snprintf(digits, sizeof digits, "%d", static_cast<int>(insert.Number));
                result += digits;
            } else if (insert.Text != nullptr) {
                result += insert.Text;
            }
            continue;
        }
        if (p[1] == '0') break;  // "%0" ends the message here
        if (p[1] == '%') {
            result += '%';
            p += 2;
            continue;
        }
        result += '%';
        ++p;
    }
    output = CString(std::move(result));
    return true;
}

CString FormatFileTime(uint64_t fileTime) {
    uint64_t local = 0;
    CSystemTime fields{};
    if (!FileTimeToLocal(fileTime, &local) || !FileTimeToCalendar(local, &fields)) return CString("N/A");
    char text[64];
    snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", fields.Month, fields.Day, fields.Year, fields.Hour,
             fields.Minute, fields.Second);
    return CString(text);
}
